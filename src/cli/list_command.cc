#include "cli/list_command.h"

#include "adapter/drive_query.h"
#include "adapter/link.h"
#include "protocol/protocol.h"
#include "common/bytes.h"
#include "platform/console.h"
#include "platform/device.h"

namespace nimbrova {

void ListDrives() {
  // Drive letters by drive index; 0 where the drive has none.
  char16_t letters[26] = {};
  const std::uint32_t logicalDrives = os::GetLogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    if ((logicalDrives & (1u << bit)) == 0) continue;
    const auto letter = static_cast<char16_t>(u'A' + bit);
    std::int32_t driveIndex = -1;
    const os::Handle volume = OpenDriveByLetter(letter, &driveIndex);
    if (volume == os::kInvalidHandle) continue;
    if (driveIndex >= 0 && driveIndex < 26) letters[driveIndex] = letter;
    os::CloseHandle(volume);
  }

  const os::Handle adapter = FindAdapter();
  if (adapter == os::kInvalidHandle) return;
  std::uint8_t countRequest[kGetDriveCountLength] = {};
  std::uint32_t count = 0;
  if (SendControlRequest(adapter, countRequest, kGetDriveCountLength, kFunctionGetDriveCount, 0)) {
    count = LoadLE32(countRequest + offsetof(ControlHeader, parameter));
  }
  // The adapter has at most nine drives; a larger count is not to be walked.
  if (count > kMaxDrives) count = kMaxDrives;
  for (std::uint32_t index = 0; index < count; ++index) {
    char16_t imagePath[kImagePathUnits];
    QueryDriveImage(adapter, static_cast<std::int32_t>(index), imagePath);
    char16_t name[3] = {};
    if (index < 26 && letters[index] != 0) {
      name[0] = letters[index];
      name[1] = u':';
    } else {
      // The single digit of the drive number (the adapter has at most nine drives).
      name[0] = static_cast<char16_t>(u'0' + (index + 1) % 10);
    }
    os::ConsolePrint("%d %S %S\n", static_cast<int>(index + 1), name, imagePath);
  }
  os::CloseHandle(adapter);
}

}  // namespace nimbrova
