/*
 * Works out the root folder from the environment and the effective user, and builds the
 * dosdevices, devices and state paths under it. A DOS device name is resolved by reading a
 * symbolic link in dosdevices: first by exact name, then by a case-insensitive scan of the folder.
 * NT device names are escaped into socket file names. OpenUnixSocket connects to or listens on
 * such a socket. It uses MakeAddress to reach paths too long for sun_path through an opened folder
 * descriptor, which is closed once bind or connect has returned.
 */
#include "platform/posix/system_root.h"

#include "common/strings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nimbrova::os {

namespace {

// Case folding is ASCII only: adding 32 maps 'A'..'Z' to 'a'..'z'. Bytes of multibyte UTF-8
// characters are compared unchanged.
bool NamesEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A sockaddr_un for path. When the path is too long for sun_path, the folder is opened
// and the name is reached through the descriptor's /proc entry; *folderFd then holds a
// descriptor the caller closes after the call.
bool MakeAddress(const std::string& path, sockaddr_un* address, socklen_t* length, int* folderFd) {
  *folderFd = -1;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::string target = path;
  // sun_path must also hold the terminating NUL, hence >= rather than >.
  if (target.size() >= sizeof(address->sun_path)) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    *folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*folderFd < 0) return false;
    // For example, /very/long/dir/sock with folderFd 7 becomes /proc/self/fd/7/sock, which the
    // kernel resolves through the open folder.
    target = "/proc/self/fd/" + std::to_string(*folderFd) + "/" + path.substr(slash + 1);
    if (target.size() >= sizeof(address->sun_path)) {
      ::close(*folderFd);
      *folderFd = -1;
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(address->sun_path, target.data(), target.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
  return true;
}

}  // namespace

bool ReadLinkText(const std::string& path, std::string* text) {
  char buffer[4096];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof(buffer));
  // readlink neither NUL-terminates nor reports truncation, so a result that fills the whole
  // buffer is treated as too long.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) return false;
  text->assign(buffer, static_cast<std::size_t>(length));
  return true;
}

std::string SystemRootVariable() {
  const char* root = std::getenv("NIMBROVA_ROOT");
  if (root == nullptr || root[0] == '\0') return std::string();
  std::string path(root);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string SystemRootPath() {
  if (std::string root = SystemRootVariable(); !root.empty()) return root;
  // An effective user id of 0 uses this folder even when XDG_RUNTIME_DIR is set.
  if (::geteuid() == 0) return "/run/nimbrova";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return std::string(runtime) + "/nimbrova";
  return std::string();
}

std::string DosDevicesPath() {
  const std::string root = SystemRootPath();
  return root.empty() ? root : root + "/dosdevices";
}

std::string DevicesPath() {
  const std::string root = SystemRootPath();
  return root.empty() ? root : root + "/devices";
}

std::string StatePath() {
  const std::string root = SystemRootPath();
  return root.empty() ? root : root + "/state";
}

std::string DeviceSocketFileName(std::u16string_view ntDeviceName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = Utf16ToUtf8(ntDeviceName);
  std::string name;
  name.reserve(utf8.size());
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      name += '!';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-') {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  // "." and ".." are folder entries, not files.
  if (name == "." || name == "..") name = name == "." ? "%2E" : "%2E%2E";
  return name;
}

bool ReadDosDeviceTarget(std::u16string_view name, std::u16string* target) {
  const std::string folder = DosDevicesPath();
  const std::string narrow = Utf16ToUtf8(name);
  // A '/' or a dot entry would leave the dosdevices folder or name the folder itself, so such
  // names are refused before any lookup.
  if (folder.empty() || narrow.empty() || narrow.find('/') != std::string::npos ||
      narrow == "." || narrow == "..") {
    return false;
  }
  std::string text;
  if (ReadLinkText(folder + "/" + narrow, &text)) {
    *target = Utf8ToUtf16(text);
    return true;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    // A matching entry that is no link fails ReadLinkText, and the scan goes on.
    if (NamesEqualNoCase(entry->d_name, narrow) &&
        ReadLinkText(folder + "/" + entry->d_name, &text)) {
      *target = Utf8ToUtf16(text);
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool ListDosDevices(std::vector<std::u16string>* names) {
  names->clear();
  const std::string folder = DosDevicesPath();
  if (folder.empty()) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->push_back(Utf8ToUtf16(entry->d_name));
  }
  ::closedir(dir);
  return true;
}

namespace {

// A stream socket connected to, or listening at, path.
int OpenUnixSocket(const std::string& path, bool listen, int backlog) {
  sockaddr_un address;
  socklen_t length = 0;
  int folderFd = -1;
  if (!MakeAddress(path, &address, &length, &folderFd)) return -1;
  // A listening socket is non-blocking, so accept on it returns at once when no client is waiting.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (listen ? SOCK_NONBLOCK : 0), 0);
  if (fd >= 0) {
    const auto* name = reinterpret_cast<const sockaddr*>(&address);
    int result;
    if (listen) {
      result = ::bind(fd, name, length) == 0 ? ::listen(fd, backlog) : -1;
    } else {
      do {
        result = ::connect(fd, name, length);
      } while (result != 0 && errno == EINTR);
    }
    if (result != 0) {
      // errno is saved across close so the caller sees why bind, listen or connect failed.
      const int saved = errno;
      ::close(fd);
      fd = -1;
      errno = saved;
    }
  }
  // The folder descriptor is needed only while bind or connect resolves the /proc path.
  if (folderFd >= 0) {
    const int saved = errno;
    ::close(folderFd);
    errno = saved;
  }
  return fd;
}

}  // namespace

int ConnectUnixSocket(const std::string& path) { return OpenUnixSocket(path, false, 0); }

int ListenUnixSocket(const std::string& path, int backlog) {
  return OpenUnixSocket(path, true, backlog);
}

}  // namespace nimbrova::os
