#include "cli/drive_command.h"

#include "adapter/drive_query.h"
#include "adapter/link.h"
#include "mount/mount.h"
#include "protocol/protocol.h"
#include "cli/startup.h"
#include "common/messages.h"
#include "common/strings.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/system.h"
#include "ui/message_box.h"

namespace nimbrova {

namespace {

// Drive indexes an unmount by path looks at, whatever the adapter's drive count.
constexpr std::int32_t kDrivesSearched = 10;
constexpr std::uint32_t kSecondSearchPauseMs = 1000;
constexpr std::uint32_t kInstallQuestionStyle = kMbOkCancel | kMbIconInformation;  // 0x41

void SendUnmount(os::Handle adapter, std::int32_t driveIndex) {
  ControlHeader request{};
  SendControlRequest(adapter, &request, kUnmountLength, kFunctionUnmount, static_cast<std::uint32_t>(driveIndex));
}

// No adapter answers: offer to install the driver through an elevated copy of the
// program and look again, once more after a pause while the new adapter starts.
os::Handle InstallAndFindAdapter() {
  if (LinkMessageBox(0, GetMessageText(kMessageInstallDriver), kWindowCaption, kInstallQuestionStyle) != kIdOk) {
    return os::kInvalidHandle;
  }
  RelaunchForInstall();
  os::Handle adapter = FindAdapter();
  if (adapter != os::kInvalidHandle) return adapter;
  os::Sleep(kSecondSearchPauseMs);
  return FindAdapter();
}

}  // namespace

bool ParseDriveDesignation(const char16_t* designation, std::int32_t* driveIndex) {
  if (designation == nullptr || driveIndex == nullptr) return false;
  const char16_t first = FoldAsciiUpper(designation[0]);

  if (first == u'\0') {
    // The first drive that holds no image.
    const os::Handle adapter = FindAdapter();
    if (adapter == os::kInvalidHandle) return false;
    ControlHeader request{};
    bool understood = false;
    if (SendControlRequest(adapter, &request, kGetFreeDriveLength, kFunctionGetFreeDrive, 0) &&
        request.parameter < kMaxDrives) {
      *driveIndex = static_cast<std::int32_t>(request.parameter);
      understood = true;
    }
    os::CloseHandle(adapter);
    return understood;
  }

  if (first >= u'0' && first <= u'9') {
    int number = WideToInt(designation);
    if (number == 0) number = 1;
    if (number > 9) return false;
    *driveIndex = number - 1;
    return true;
  }

  if (first >= u'A' && first <= u'Z') {
    std::int32_t index = -1;
    const os::Handle volume = OpenDriveByLetter(first, &index);
    if (volume == os::kInvalidHandle) return false;
    os::CloseHandle(volume);
    *driveIndex = index;
    return true;
  }

  return false;
}

int RunDriveCommand(bool mount, std::int32_t driveIndex, const char16_t* imagePath) {
  char16_t fullPath[os::kMaxPath] = {};
  const bool hasPath = imagePath != nullptr;
  if (hasPath) {
    const std::uint32_t length = os::GetFullPathNameW(imagePath, os::kMaxPath, fullPath);
    if (length == 0) return 0;
    // A full path that does not fit leaves the buffer empty, which names nothing on disk.
    // A folder exists too, and passes; the loader refuses it.
    if (length >= os::kMaxPath || os::GetFileAttributesW(fullPath) == os::kInvalidFileAttributes) {
      os::ConsolePrint("Error: Can't find the file: %ws, mount failed!\n", imagePath);
      return 0;
    }
  }

  os::Handle adapter = FindAdapter();
  if (adapter == os::kInvalidHandle) {
    adapter = InstallAndFindAdapter();
    if (adapter == os::kInvalidHandle) return 1;
  }

  if (mount) {
    const std::int32_t drive = driveIndex < 0 ? 0 : driveIndex;
    os::ConsolePrint("Mount %ws to drive %d ", fullPath, drive + 1);
    os::ConsolePrint(MountImage(adapter, fullPath, drive) ? "succeed\n" : "failed\n");
  } else if (hasPath) {
    // Only the first drive that holds the image, also above the adapter's drive count.
    for (std::int32_t drive = 0; drive < kDrivesSearched; ++drive) {
      char16_t drivePath[kImagePathUnits];
      if (!QueryDriveImage(adapter, drive, drivePath)) continue;
      if (WideCompareNoCase(drivePath, fullPath) != 0) continue;
      SendUnmount(adapter, drive);
      os::ConsolePrint("Unmount drive %d\n", drive);
      break;
    }
  } else if (driveIndex < 0) {
    UnmountAllDrives(adapter);
    os::ConsolePrint("Unmount all\n");
  } else {
    SendUnmount(adapter, driveIndex);
    os::ConsolePrint("Unmount drive %d\n", driveIndex);
  }

  os::CloseHandle(adapter);
  return 1;
}

}  // namespace nimbrova
