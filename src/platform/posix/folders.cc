// Special folders on Linux: the machine's cache folder for data common to all users and
// the XDG cache folder for the user's own.
#include "platform/folders.h"

#include "common/strings.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrova::os {

namespace {

// stat follows symlinks; faccessat with AT_EACCESS checks the effective ids; a folder needs both
// write and search permission to count.
bool IsWritableFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string JoinPath(const std::string& folder, const char* name) {
  // Avoids a double separator at the filesystem root: "/" and "cache" give "/cache".
  return folder == "/" ? folder + name : folder + "/" + name;
}

// Without a system root the machine folder is used as is and never created; otherwise
// "<root>/cache" is made. A failing mkdir is ignored, since the caller's writability check
// decides.
std::string CommonAppDataFolder() {
  const std::string root = SystemRootVariable();
  if (root.empty()) return "/var/cache";
  const std::string folder = JoinPath(root, "cache");
  ::mkdir(folder.c_str(), 0777);
  return folder;
}

// An absolute XDG_CACHE_HOME is returned without being created. Otherwise "$HOME/.cache" is made
// owner-only. A missing or relative HOME gives an empty string, which the caller turns into
// path-not-found.
std::string UserAppDataFolder() {
  // The XDG base directory rules ignore a relative $XDG_CACHE_HOME.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return cache;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::string();
  const std::string folder = JoinPath(home, ".cache");
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

}  // namespace

bool GetSpecialFolderPath(std::uint32_t csidl, char16_t (&path)[kMaxPath]) {
  std::string folder;
  if (csidl == kCsidlCommonAppData) {
    folder = CommonAppDataFolder();
  } else if (csidl == kCsidlAppData) {
    folder = UserAppDataFolder();
  } else {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || !IsWritableFolder(folder)) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  const std::u16string wide = Utf8ToUtf16(folder);
  // The text and its NUL must fit in kMaxPath units, so at most kMaxPath - 1 units of text are
  // allowed.
  if (wide.size() >= kMaxPath) {
    SetLastError(kErrorFilenameExceedRange);
    return false;
  }
  std::memcpy(path, wide.data(), wide.size() * sizeof(char16_t));
  path[wide.size()] = u'\0';
  return true;
}

}  // namespace nimbrova::os
