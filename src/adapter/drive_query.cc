#include "adapter/drive_query.h"

#include "adapter/link.h"
#include "protocol/protocol.h"
#include "common/bytes.h"
#include "common/strings.h"
#include "platform/device.h"

#include <cstring>

namespace nimbrova {

bool QueryDriveImage(os::Handle adapter, std::int32_t driveIndex, char16_t imagePath[260]) {
  std::memset(imagePath, 0, kImagePathUnits * sizeof(char16_t));
  std::uint8_t info[kQueryDriveLength] = {};
  if (!SendControlRequest(adapter, info, kQueryDriveLength, kFunctionQueryDrive,
                          static_cast<std::uint32_t>(driveIndex)) ||
      info[offsetof(DriveInfo, status) + kDriveInfoStatusLoaded] == 0) {
    return false;
  }
  // The path is UTF-16LE in the answer; it is read unit by unit, whatever the host order.
  char16_t path[kImagePathUnits];
  for (std::size_t i = 0; i < kImagePathUnits; ++i) {
    path[i] = static_cast<char16_t>(LoadLE16(info + offsetof(DriveInfo, imagePath) + 2 * i));
  }
  WideCopyN(imagePath, path, kImagePathUnits);
  // An answer whose path fills all 260 units has no NUL; the callers print and compare
  // the buffer as a string, so its last unit always ends it.
  imagePath[kImagePathUnits - 1] = u'\0';
  return true;
}

os::Handle OpenDriveByLetter(char16_t letter, std::int32_t* driveIndex) {
  if (letter < u'A' || letter > u'Z') return os::kInvalidHandle;
  const char16_t root[3] = {letter, u':', u'\0'};
  if (os::GetDriveTypeW(root) != os::kDriveCdrom) return os::kInvalidHandle;

  const char16_t path[7] = {u'\\', u'\\', u'.', u'\\', letter, u':', u'\0'};
  const os::Handle volume = OpenDevice(path);
  if (volume == os::kInvalidHandle) return os::kInvalidHandle;

  std::uint8_t ping[kPingLength] = {};
  if (!SendControlRequest(volume, ping, kPingLength, kFunctionPing, 0)) {
    // A CD-ROM drive of another device.
    os::CloseHandle(volume);
    return os::kInvalidHandle;
  }
  if (driveIndex != nullptr) {
    std::uint8_t address[sizeof(ScsiAddress)] = {};
    std::uint32_t returned = 0;
    if (!os::DeviceIoControl(volume, os::kIoctlScsiGetAddress, nullptr, 0, address,
                             sizeof(address), &returned)) {
      os::CloseHandle(volume);
      return os::kInvalidHandle;
    }
    *driveIndex = address[offsetof(ScsiAddress, targetId)];
  }
  return volume;
}

}  // namespace nimbrova
