// Files and paths on Linux: a handle is a file descriptor.
#include "platform/file.h"

#include "common/strings.h"
#include "platform/posix/device_open.h"
#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nimbrova::os {

namespace {

constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";

// Dispositions CreateFileW knows beyond the two the project names.
constexpr std::uint32_t kCreateNew = 1;
constexpr std::uint32_t kOpenAlways = 4;
constexpr std::uint32_t kTruncateExisting = 5;

void SetLastErrorFromErrno() { SetLastError(ErrorFromErrno(errno)); }

// Linux says ENOENT both for a missing file and for a missing folder on its way;
// Windows tells them apart (2 and 3).
std::uint32_t MissingPathError(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return path.empty() ? kErrorPathNotFound : kErrorFileNotFound;
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat info {};
  if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return kErrorFileNotFound;
  return kErrorPathNotFound;
}

void SetLastErrorForPath(int error, const std::string& path) {
  SetLastError(error == ENOENT ? MissingPathError(path) : ErrorFromErrno(error));
}

// The Windows convention of the buffer functions: the length without the NUL when the
// text fits, else the size needed with the NUL and the buffer left alone.
std::uint32_t StoreText(std::u16string_view text, char16_t* buffer, std::uint32_t bufferUnits) {
  if (buffer == nullptr || text.size() >= bufferUnits) {
    return static_cast<std::uint32_t>(text.size() + 1);
  }
  std::memmove(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return static_cast<std::uint32_t>(text.size());
}

int OpenFlags(std::uint32_t access) {
  const bool read = (access & kGenericRead) != 0;
  const bool write = (access & kGenericWrite) != 0;
  if (read && write) return O_RDWR;
  if (write) return O_WRONLY;
  return O_RDONLY;
}

}  // namespace

// Linux has no mandatory sharing modes: the sharing flags are accepted and not enforced.
Handle CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t /*share*/,
                   std::uint32_t disposition) {
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  const std::u16string_view widePath(path);
  if (widePath.starts_with(kDevicePrefix)) return OpenDevicePath(path + kDevicePrefix.size());

  const std::string narrowPath = Utf16ToUtf8(widePath);
  // Non-blocking only while opening: a named pipe without a writer would otherwise hold
  // the open for ever, where CreateFileW returns at once.
  int flags = OpenFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool existedBefore = false;
  int fd = -1;
  switch (disposition) {
    case kOpenExisting:
      fd = ::open(narrowPath.c_str(), flags);
      break;
    case kTruncateExisting:
      fd = ::open(narrowPath.c_str(), flags | O_TRUNC);
      break;
    case kCreateNew:
      fd = ::open(narrowPath.c_str(), flags | O_CREAT | O_EXCL, 0666);
      break;
    case kCreateAlways:
    case kOpenAlways: {
      // Windows reports ERROR_ALREADY_EXISTS on success when the file was there.
      fd = ::open(narrowPath.c_str(), flags | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) {
        existedBefore = true;
        fd = ::open(narrowPath.c_str(), flags | (disposition == kCreateAlways ? O_TRUNC : 0));
      }
      break;
    }
    default:
      SetLastError(kErrorInvalidParameter);
      return kInvalidHandle;
  }
  if (fd < 0) {
    SetLastErrorForPath(errno, narrowPath);
    return kInvalidHandle;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    // CreateFileW refuses a folder unless asked for backup semantics.
    ::close(fd);
    SetLastError(kErrorAccessDenied);
    return kInvalidHandle;
  }
  const int statusFlags = ::fcntl(fd, F_GETFL);
  if (statusFlags >= 0) ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
  SetLastError(existedBefore ? kErrorAlreadyExists : kErrorSuccess);
  return fd;
}

namespace {

// Moves all length bytes unless the end of the file or an error comes first; short
// transfers and interrupted calls are continued.
template <typename Byte, typename Transfer>
bool TransferAll(Handle file, Byte* bytes, std::uint32_t length, std::uint32_t* transferred,
                 Transfer transfer) {
  const int fd = static_cast<int>(file);
  std::uint32_t total = 0;
  bool ok = true;
  while (total < length) {
    const ssize_t moved = transfer(fd, bytes + total, length - total);
    if (moved < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      ok = false;
      break;
    }
    if (moved == 0) break;  // end of file: success with fewer bytes, as on Windows
    total += static_cast<std::uint32_t>(moved);
  }
  if (length == 0 && ::fcntl(fd, F_GETFD) < 0) {
    SetLastErrorFromErrno();
    ok = false;
  }
  if (transferred != nullptr) *transferred = total;
  return ok;
}

}  // namespace

bool ReadFile(Handle file, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) {
  return TransferAll(file, static_cast<unsigned char*>(buffer), length, bytesRead,
                     [](int fd, unsigned char* at, std::size_t count) { return ::read(fd, at, count); });
}

bool WriteFile(Handle file, const void* buffer, std::uint32_t length, std::uint32_t* bytesWritten) {
  return TransferAll(file, static_cast<const unsigned char*>(buffer), length, bytesWritten,
                     [](int fd, const unsigned char* at, std::size_t count) { return ::write(fd, at, count); });
}

bool SetFilePointerEx(Handle file, std::int64_t distance, std::int64_t* newPosition,
                      std::uint32_t moveMethod) {
  int whence = SEEK_SET;
  switch (moveMethod) {
    case kFileBegin: whence = SEEK_SET; break;
    case kFileCurrent: whence = SEEK_CUR; break;
    case kFileEnd: whence = SEEK_END; break;
    default:
      SetLastError(kErrorInvalidParameter);
      return false;
  }
  const int fd = static_cast<int>(file);
  const off_t position = ::lseek(fd, static_cast<off_t>(distance), whence);
  if (position < 0) {
    // lseek says EINVAL for a position before the start; Windows has its own code.
    if (errno == EINVAL && distance < 0 && ::fcntl(fd, F_GETFD) >= 0) {
      SetLastError(kErrorNegativeSeek);
    } else {
      SetLastErrorFromErrno();
    }
    return false;
  }
  if (newPosition != nullptr) *newPosition = position;
  return true;
}

bool GetFileSizeEx(Handle file, std::int64_t* size) {
  struct stat info {};
  if (::fstat(static_cast<int>(file), &info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  std::int64_t bytes = info.st_size;
  // A block device (a loop device, a disc drive) has no size in its inode: ask the device.
  if (S_ISBLK(info.st_mode)) {
    std::uint64_t deviceBytes = 0;
    if (::ioctl(static_cast<int>(file), BLKGETSIZE64, &deviceBytes) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    bytes = static_cast<std::int64_t>(deviceBytes);
  }
  if (size != nullptr) *size = bytes;
  return true;
}

bool CloseHandle(Handle handle) {
  if (handle < 0 || handle > INT_MAX) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // Linux releases the descriptor even when close reports EINTR, so that is success.
  if (::close(static_cast<int>(handle)) != 0 && errno != EINTR) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

std::uint32_t GetFileAttributesW(const char16_t* path) {
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidFileAttributes;
  }
  const std::string narrowPath = Utf16ToUtf8(path);
  struct stat info {};
  if (::stat(narrowPath.c_str(), &info) != 0) {
    SetLastErrorForPath(errno, narrowPath);
    return kInvalidFileAttributes;
  }
  std::uint32_t attributes = S_ISDIR(info.st_mode) ? kFileAttributeDirectory : 0;
  if (::faccessat(AT_FDCWD, narrowPath.c_str(), W_OK, AT_EACCESS) != 0) {
    attributes |= kFileAttributeReadonly;
  }
  return attributes == 0 ? kFileAttributeNormal : attributes;
}

std::uint32_t GetFullPathNameW(const char16_t* path, std::uint32_t bufferUnits, char16_t* buffer) {
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  const std::u16string_view input(path);
  if (input.empty()) {
    SetLastError(kErrorInvalidName);
    return 0;
  }
  std::u16string joined;
  if (input.front() != u'/') {
    std::vector<char> cwd(PATH_MAX);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) {
        SetLastErrorFromErrno();
        return 0;
      }
      cwd.resize(cwd.size() * 2);
    }
    joined = Utf8ToUtf16(cwd.data());
    joined += u'/';
  }
  joined += input;

  // Fold "." and ".." and repeated separators; ".." at the root stays at the root.
  std::vector<std::u16string_view> parts;
  const std::u16string_view all(joined);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(u'/', start);
    if (end == std::u16string_view::npos) end = all.size();
    const std::u16string_view part = all.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string full;
  for (const std::u16string_view part : parts) {
    full += u'/';
    full += part;
  }
  // A trailing separator is kept, as Windows keeps a trailing backslash.
  if (full.empty() || input.back() == u'/') full += u'/';
  return StoreText(full, buffer, bufferUnits);
}

std::uint32_t GetLongPathNameW(const char16_t* path, char16_t* buffer, std::uint32_t bufferUnits) {
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  const std::u16string_view input(path);
  const std::string narrowPath = Utf16ToUtf8(input);
  struct stat info {};
  if (::stat(narrowPath.c_str(), &info) != 0) {
    SetLastErrorForPath(errno, narrowPath);
    return 0;
  }
  // Linux names have one form only. The text is copied first, as path may be buffer.
  const std::u16string text(input);
  return StoreText(text, buffer, bufferUnits);
}

bool CreateDirectoryW(const char16_t* path) {
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::string narrowPath = Utf16ToUtf8(path);
  if (::mkdir(narrowPath.c_str(), 0777) != 0) {
    // CreateDirectoryW says ERROR_ALREADY_EXISTS where CreateFileW says ERROR_FILE_EXISTS.
    if (errno == EEXIST) {
      SetLastError(kErrorAlreadyExists);
    } else {
      SetLastErrorForPath(errno, narrowPath);
    }
    return false;
  }
  return true;
}

bool MoveFileExW(const char16_t* existingPath, const char16_t* newPath, std::uint32_t flags) {
  if (existingPath == nullptr || newPath == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::string from = Utf16ToUtf8(existingPath);
  const std::string to = Utf16ToUtf8(newPath);
  int result = 0;
  if ((flags & kMoveFileReplaceExisting) != 0) {
    result = ::rename(from.c_str(), to.c_str());
  } else {
    result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without RENAME_NOREPLACE: the check and the rename are two steps.
      struct stat info {};
      if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
      } else {
        result = ::rename(from.c_str(), to.c_str());
      }
    }
  }
  if (result != 0) {
    if (errno == EEXIST) {
      SetLastError(kErrorAlreadyExists);
    } else {
      SetLastErrorForPath(errno, errno == ENOENT ? from : to);
    }
    return false;
  }
  return true;
}

bool RemoveDirectoryW(const char16_t* path) {
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::string narrowPath = Utf16ToUtf8(path);
  if (::rmdir(narrowPath.c_str()) != 0) {
    // Linux says EEXIST or ENOTEMPTY for a folder that is not empty.
    if (errno == EEXIST || errno == ENOTEMPTY) {
      SetLastError(kErrorDirNotEmpty);
    } else {
      SetLastErrorForPath(errno, narrowPath);
    }
    return false;
  }
  return true;
}

bool CreatePrivateDirectoryW(const char16_t* path) {
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::string narrowPath = Utf16ToUtf8(path);
  // lstat follows a link whose name ends in '/': the folder's own name is looked at.
  while (narrowPath.size() > 1 && narrowPath.back() == '/') narrowPath.pop_back();
  if (::mkdir(narrowPath.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorForPath(errno, narrowPath);
    return false;
  }
  struct stat status {};
  if (::lstat(narrowPath.c_str(), &status) != 0) {
    SetLastErrorForPath(errno, narrowPath);
    return false;
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 0022) != 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

bool DeleteFileW(const char16_t* path) {
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::string narrowPath = Utf16ToUtf8(path);
  // unlink refuses a folder with EISDIR, which maps to access denied, as on Windows.
  if (::unlink(narrowPath.c_str()) != 0) {
    SetLastErrorForPath(errno, narrowPath);
    return false;
  }
  return true;
}

std::uint32_t GetTempPathW(std::uint32_t bufferUnits, char16_t* buffer) {
  const char* folder = std::getenv("TMPDIR");
  std::u16string text = Utf8ToUtf16(folder != nullptr && *folder != '\0' ? folder : "/tmp");
  if (text.back() != u'/') text += u'/';
  return StoreText(text, buffer, bufferUnits);
}

std::uint32_t GetModuleFileNameW(char16_t* buffer, std::uint32_t bufferUnits) {
  std::vector<char> target(PATH_MAX);
  ssize_t length = 0;
  for (;;) {
    length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0) {
      SetLastErrorFromErrno();
      return 0;
    }
    if (static_cast<std::size_t>(length) < target.size()) break;
    target.resize(target.size() * 2);
  }
  const std::u16string text = Utf8ToUtf16(std::string_view(target.data(), static_cast<std::size_t>(length)));
  if (buffer == nullptr || bufferUnits == 0) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  // GetModuleFileNameW cuts a long name to the buffer, still NUL-terminated, and
  // returns the buffer size with ERROR_INSUFFICIENT_BUFFER.
  if (text.size() >= bufferUnits) {
    std::memcpy(buffer, text.data(), (bufferUnits - 1) * sizeof(char16_t));
    buffer[bufferUnits - 1] = u'\0';
    SetLastError(kErrorInsufficientBuffer);
    return bufferUnits;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  SetLastError(kErrorSuccess);
  return static_cast<std::uint32_t>(text.size());
}

}  // namespace nimbrova::os
