// DOS device names, \\.\NAME devices and device control through the system root.
#include "platform/device.h"

#include "common/bytes.h"
#include "common/strings.h"
#include "platform/posix/device_open.h"
#include "platform/posix/stream_io.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace nimbrova::os {

namespace {

// An exchange that stops part-way leaves the stream out of step: a late answer would be
// taken for the answer to the next request. The connection is ended instead, so every
// later exchange on the handle fails.
void AbandonExchange(int fd, int error) {
  ::shutdown(fd, SHUT_RDWR);
  if (error == EAGAIN || error == EWOULDBLOCK) {
    SetLastError(kErrorTimeout);
  } else if (error == 0) {
    SetLastError(kErrorIoDevice);  // the device went away in the middle of an exchange
  } else {
    SetLastError(ErrorFromErrno(error));
  }
}

std::u16string_view StripDevicePrefix(std::u16string_view name) {
  if (name.starts_with(u"\\\\.\\") || name.starts_with(u"//./")) name.remove_prefix(4);
  return name;
}

// Stores a NUL-terminated list ending with an empty string; returns the units stored, or
// 0 with ERROR_INSUFFICIENT_BUFFER.
std::uint32_t StoreMultiString(const std::vector<std::u16string>& texts, char16_t* buffer,
                               std::uint32_t maxUnits) {
  std::size_t needed = 1;
  for (const std::u16string& text : texts) needed += text.size() + 1;
  if (buffer == nullptr || needed > maxUnits) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  char16_t* out = buffer;
  for (const std::u16string& text : texts) {
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out += text.size();
    *out++ = u'\0';
  }
  *out = u'\0';
  SetLastError(kErrorSuccess);
  return static_cast<std::uint32_t>(needed);
}

bool IsLetterName(std::u16string_view name) {
  return name.size() == 2 && name[1] == u':' &&
         ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'));
}

}  // namespace

std::uint32_t QueryDosDeviceW(const char16_t* deviceName, char16_t* targetPath,
                              std::uint32_t maxUnits) {
  if (deviceName == nullptr) {
    std::vector<std::u16string> names;
    if (!ListDosDevices(&names)) {
      // No root folder yet: the list is empty, as on a machine without extra devices.
      names.clear();
    }
    return StoreMultiString(names, targetPath, maxUnits);
  }
  std::u16string target;
  if (!ReadDosDeviceTarget(deviceName, &target)) {
    SetLastError(kErrorFileNotFound);
    return 0;
  }
  return StoreMultiString({target}, targetPath, maxUnits);
}

Handle OpenDevicePath(const char16_t* name) {
  if (name == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  std::u16string target;
  const std::string folder = DevicesPath();
  if (folder.empty() || !ReadDosDeviceTarget(StripDevicePrefix(name), &target)) {
    SetLastError(kErrorFileNotFound);
    return kInvalidHandle;
  }
  const int fd = ConnectUnixSocket(folder + "/" + DeviceSocketFileName(target));
  if (fd < 0) {
    // No socket, or one that nobody serves (an adapter that was killed): no such device.
    const int error = errno;
    SetLastError(error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK
                     ? kErrorFileNotFound
                     : ErrorFromErrno(error));
    return kInvalidHandle;
  }
  SetDeviceTimeout(fd, kDeviceQueryTimeoutMilliseconds);
  SetLastError(kErrorSuccess);
  return fd;
}

bool SetDeviceTimeout(Handle device, std::uint32_t milliseconds) {
  if (device < 0 || device > INT_MAX) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const int fd = static_cast<int>(device);
  timeval timeout{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool DeviceIoControl(Handle device, std::uint32_t controlCode, const void* inBuffer,
                     std::uint32_t inLength, void* outBuffer, std::uint32_t outLength,
                     std::uint32_t* bytesReturned) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (device < 0 || device > INT_MAX) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if ((inLength > 0 && inBuffer == nullptr) || (outLength > 0 && outBuffer == nullptr) ||
      inLength > kMaxFrameData || outLength > kMaxFrameData) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const int fd = static_cast<int>(device);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    SetLastError(kErrorInvalidFunction);  // a plain file answers no control codes
    return false;
  }

  // The input may be the output buffer itself (METHOD_BUFFERED), so it is sent whole
  // before anything of the answer is stored.
  std::vector<std::uint8_t> frame(kFrameHeaderSize + inLength);
  StoreLE32(frame.data(), controlCode);
  StoreLE32(frame.data() + 4, inLength);
  StoreLE32(frame.data() + 8, outLength);
  if (inLength > 0) std::memcpy(frame.data() + kFrameHeaderSize, inBuffer, inLength);
  if (!SendAll(fd, frame.data(), frame.size())) {
    AbandonExchange(fd, errno);
    return false;
  }

  std::uint8_t answer[kFrameHeaderSize];
  if (!ReceiveAll(fd, answer, sizeof(answer))) {
    AbandonExchange(fd, errno);
    return false;
  }
  const std::uint32_t success = LoadLE32(answer);
  const std::uint32_t error = LoadLE32(answer + 4);
  const std::uint32_t length = LoadLE32(answer + 8);
  if (length > outLength || success > 1) {
    // A device that breaks the frame cannot be followed any further.
    ::shutdown(fd, SHUT_RDWR);
    SetLastError(kErrorIoDevice);
    return false;
  }
  // The input went out whole before, so the answer may land in the output buffer even
  // where it is the input buffer too.
  if (length > 0 && !ReceiveAll(fd, static_cast<std::uint8_t*>(outBuffer), length)) {
    AbandonExchange(fd, errno);
    return false;
  }
  if (bytesReturned != nullptr) *bytesReturned = length;
  if (success == 0) {
    SetLastError(error == kErrorSuccess ? kErrorInvalidFunction : error);
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

std::uint32_t GetLogicalDrives() {
  std::vector<std::u16string> names;
  std::uint32_t mask = 0;
  if (!ListDosDevices(&names)) {
    SetLastError(kErrorSuccess);
    return 0;
  }
  for (const std::u16string& name : names) {
    if (IsLetterName(name)) mask |= 1u << (FoldAsciiUpper(name[0]) - u'A');
  }
  SetLastError(kErrorSuccess);
  return mask;
}

std::uint32_t GetDriveTypeW(const char16_t* rootPath) {
  if (rootPath == nullptr) return kDriveNoRootDir;
  std::u16string_view root(rootPath);
  if (root.size() == 3 && (root[2] == u'\\' || root[2] == u'/')) root.remove_suffix(1);
  if (!IsLetterName(root)) return kDriveNoRootDir;
  const char16_t name[3] = {FoldAsciiUpper(root[0]), u':', u'\0'};
  std::u16string target;
  if (!ReadDosDeviceTarget(name, &target)) return kDriveNoRootDir;
  struct Prefix {
    const char16_t* text;
    std::uint32_t type;
  };
  static constexpr Prefix kPrefixes[] = {
      {u"\\Device\\CdRom", kDriveCdrom},
      {u"\\Device\\Floppy", kDriveRemovable},
      {u"\\Device\\Harddisk", kDriveFixed},
      {u"\\Device\\Ramdisk", kDriveRamdisk},
      {u"\\Device\\LanmanRedirector", kDriveRemote},
      {u"\\Device\\Mup", kDriveRemote},
  };
  for (const Prefix& prefix : kPrefixes) {
    const std::size_t length = WideLength(prefix.text);
    if (target.size() >= length && WideCompareNoCaseN(target.c_str(), prefix.text, length) == 0) {
      return prefix.type;
    }
  }
  return kDriveUnknown;
}

}  // namespace nimbrova::os
