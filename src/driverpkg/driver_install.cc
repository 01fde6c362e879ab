#include "driverpkg/driver_install.h"

#include "adapter/link.h"
#include "common/bytes.h"
#include "driverpkg/device_install.h"
#include "driverpkg/driver_package.h"
#include "platform/process.h"
#include "platform/system.h"
#include "protocol/protocol.h"

#include <cstddef>

namespace nimbrova {

namespace {

// The pauses that let a device that was stopped or removed go before the next step.
constexpr std::uint32_t kDeviceSettlePauseMs = 1000;

constexpr std::size_t kVersionOffset = sizeof(ControlHeader) + offsetof(DriverVersion, version);

// Asks the adapter for its version; false when the exchange fails.
bool QueryAdapterVersion(os::Handle adapter, std::uint16_t* version) {
  std::uint8_t request[kGetDriverVersionLength] = {};
  if (!SendControlRequest(adapter, request, kGetDriverVersionLength, kFunctionGetDriverVersion, 0)) return false;
  const std::uint32_t parameter = LoadLE32(request + offsetof(ControlHeader, parameter));
  *version = AdapterVersionFromReply(parameter, request[kVersionOffset], request[kVersionOffset + 1]);
  return true;
}

}  // namespace

std::uint16_t AdapterVersionFromReply(std::uint32_t parameter, std::uint8_t byte18, std::uint8_t byte19) {
  if (parameter != 0) return static_cast<std::uint16_t>(byte18 | (byte19 << 8));
  return static_cast<std::uint16_t>((byte18 * 10u + byte19) * 100u);
}

int InstallDriver(std::uint32_t* restartRequired, WindowHandle owner, DriverFailure* failure) {
  if (!os::IsUserAnAdministrator()) {
    ShowAdministratorError(owner);
    return 0;
  }
  DriverFailure ignored;
  if (failure == nullptr) failure = &ignored;
  ExtractDriverPackage();

  bool install = true;
  const os::Handle adapter = FindAdapter();
  if (adapter != os::kInvalidHandle) {
    std::uint16_t version = 0;
    if (!QueryAdapterVersion(adapter, &version) || version == kCurrentDriverVersion) {
      // The current driver runs already, or the adapter cannot say: nothing is changed.
      install = false;
      os::CloseHandle(adapter);
    } else {
      UnmountAllDrives(adapter);
      os::CloseHandle(adapter);
      os::Sleep(kDeviceSettlePauseMs);
    }
  } else {
    // No adapter answers: nodes of an earlier installation are not started; clear them
    // and the INF copies of earlier drivers.
    const std::uint32_t removed = FindAdapterDevices(restartRequired);
    RemoveOemInfFiles();
    if (removed > 0) os::Sleep(kDeviceSettlePauseMs);
  }

  if (install) {
    PackagePaths paths;
    if (!GetPackagePaths(&paths)) {
      failure->step = "building the path of the driver package";
      failure->error = os::kErrorFilenameExceedRange;
    } else {
      InstallAdapterDevice(paths.inf, restartRequired, owner, failure);
    }
  }
  DeleteDriverPackage();
  return 1;
}

int UninstallDriver(std::uint32_t* restartRequired) {
  if (!os::IsUserAnAdministrator()) {
    ShowAdministratorError(0);
    return 0;
  }
  const os::Handle adapter = FindAdapter();
  if (adapter != os::kInvalidHandle) {
    UnmountAllDrives(adapter);
    // No drives, and the images of the drives taken away unmounted.
    std::uint8_t request[kSetDriveConfigurationLength] = {};
    request[sizeof(ControlHeader) + offsetof(DriveConfiguration, unmountRemoved)] = 1;
    SendControlRequest(adapter, request, kSetDriveConfigurationLength, kFunctionSetDriveConfiguration, 0);
    os::CloseHandle(adapter);
  }
  FindAdapterDevices(restartRequired);
  RemoveOemInfFiles();
  if (RemoveDriverService() != 0) *restartRequired = 1;
  DeleteInstalledDriverFile();
  RemovePhantomDrives();
  return 1;
}

}  // namespace nimbrova
