// DOS device names, device control and drive letters, in the terms of the Windows
// interfaces. On Linux these work through the system root (see system_root.h).
#pragma once

#include "platform/file.h"

#include <cstdint>

namespace nimbrova::os {

// GetDriveTypeW answers.
inline constexpr std::uint32_t kDriveUnknown = 0;
inline constexpr std::uint32_t kDriveNoRootDir = 1;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;
inline constexpr std::uint32_t kDriveCdrom = 5;
inline constexpr std::uint32_t kDriveRamdisk = 6;

// IOCTL_SCSI_GET_ADDRESS: answers an 8-byte SCSI_ADDRESS.
inline constexpr std::uint32_t kIoctlScsiGetAddress = 0x41018;

// With a null name, lists every DOS device name as NUL-terminated strings followed by an
// empty one; with a name, its target(s). Returns the units stored, or 0 with the last
// error set (kErrorInsufficientBuffer when the buffer is too small).
std::uint32_t QueryDosDeviceW(const char16_t* deviceName, char16_t* targetPath, std::uint32_t maxUnits);

// How long one exchange with a device may take before the device is taken for a hung one;
// the exchange then fails with kErrorTimeout and so does every later one on the handle. A
// device opens with kDeviceQueryTimeoutMilliseconds; a request the device may take long
// over (a mount, which copies the client's blocks) asks for more. The Windows driver
// answers from the kernel, so there this changes nothing.
inline constexpr std::uint32_t kDeviceQueryTimeoutMilliseconds = 2000;
bool SetDeviceTimeout(Handle device, std::uint32_t milliseconds);

// One request/answer exchange with a device opened by CreateFileW("\\.\NAME").
bool DeviceIoControl(Handle device, std::uint32_t controlCode, const void* inBuffer,
                     std::uint32_t inLength, void* outBuffer, std::uint32_t outLength,
                     std::uint32_t* bytesReturned);

// Bit n set: the drive letter 'A' + n exists.
std::uint32_t GetLogicalDrives();
// rootPath is "X:" or "X:\" (on Linux also "X:/").
std::uint32_t GetDriveTypeW(const char16_t* rootPath);

}  // namespace nimbrova::os
