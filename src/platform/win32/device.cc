// DOS device names, device control and drive letters on Windows: straight through.
#include "platform/device.h"

#include "platform/win32/windows_lean.h"

namespace nimbrova::os {

std::uint32_t QueryDosDeviceW(const char16_t* deviceName, char16_t* targetPath, std::uint32_t maxUnits) {
  return ::QueryDosDeviceW(AsWide(deviceName), AsWide(targetPath), maxUnits);
}

bool DeviceIoControl(Handle device, std::uint32_t controlCode, const void* inBuffer,
                     std::uint32_t inLength, void* outBuffer, std::uint32_t outLength,
                     std::uint32_t* bytesReturned) {
  DWORD returned = 0;
  // DeviceIoControl takes a non-const input buffer but does not write to it.
  const BOOL ok = ::DeviceIoControl(ToWindowsHandle(device), controlCode, const_cast<void*>(inBuffer),
                                    inLength, outBuffer, outLength, &returned, nullptr);
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return ok != FALSE;
}

// The driver answers every request from the kernel: there is no process that could hang.
bool SetDeviceTimeout(Handle, std::uint32_t) { return true; }

std::uint32_t GetLogicalDrives() { return ::GetLogicalDrives(); }

std::uint32_t GetDriveTypeW(const char16_t* rootPath) { return ::GetDriveTypeW(AsWide(rootPath)); }

}  // namespace nimbrova::os
