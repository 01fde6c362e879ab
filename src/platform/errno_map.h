// The Windows error code for a C runtime errno value, shared by both back ends (the
// Windows C runtime sets errno too, for example when _wfopen fails).
#pragma once

#include "platform/system.h"

#include <cerrno>
#include <cstdint>

namespace nimbrova::os::internal {

struct ErrnoMapping {
  int errnoValue;
  std::uint32_t code;
};

// Some names share a value on one C library and not on another (EAGAIN and
// EWOULDBLOCK, ENOTSUP and EOPNOTSUPP), so this is searched rather than switched on.
inline constexpr ErrnoMapping kErrnoMappings[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {ELOOP, 1921},  // ERROR_CANT_RESOLVE_FILENAME
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},  // CreateFileW on a folder is refused with access denied
    {EROFS, 19},                   // ERROR_WRITE_PROTECT
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {ENXIO, kErrorNotReady},
    {ENODEV, kErrorNotReady},
    {EXDEV, 17},  // ERROR_NOT_SAME_DEVICE
    {ETXTBSY, kErrorSharingViolation},
    {EBUSY, kErrorSharingViolation},
    {EAGAIN, 170},  // ERROR_BUSY
    {EWOULDBLOCK, 170},
    {ENOSYS, kErrorNotSupported},
    {ENOTSUP, kErrorNotSupported},
    {EOPNOTSUPP, kErrorNotSupported},
    {ENOTTY, kErrorInvalidFunction},  // a control code the device does not know
    {EEXIST, kErrorFileExists},
    {EINVAL, kErrorInvalidParameter},
    {ESPIPE, kErrorInvalidParameter},
    {ESRCH, kErrorInvalidParameter},  // as OpenProcess answers for a process that is gone
    {E2BIG, kErrorInvalidParameter},
    {ERANGE, kErrorInsufficientBuffer},
    {EFAULT, 998},  // ERROR_NOACCESS
    {EPIPE, kErrorBrokenPipe},
    {ECONNRESET, kErrorBrokenPipe},
    {ENOTCONN, 233},       // ERROR_PIPE_NOT_CONNECTED
    {ECONNREFUSED, 1225},  // ERROR_CONNECTION_REFUSED
    {ENOSPC, 112},         // ERROR_DISK_FULL
    {EFBIG, 223},          // ERROR_FILE_TOO_LARGE
    {ENOTEMPTY, kErrorDirNotEmpty},
    {ENAMETOOLONG, kErrorFilenameExceedRange},
    {EIO, kErrorIoDevice},
    {ETIMEDOUT, kErrorTimeout},
    {ECANCELED, kErrorCancelled},
    {EINTR, kErrorCancelled},
};

inline std::uint32_t MapErrno(int errnoValue) {
  for (const ErrnoMapping& mapping : kErrnoMappings) {
    if (mapping.errnoValue == errnoValue) return mapping.code;
  }
  return kErrorInvalidFunction;
}

}  // namespace nimbrova::os::internal
