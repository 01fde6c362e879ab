#include "mount/mount.h"

#include "adapter/link.h"
#include "common/strings.h"
#include "mount/dispatch.h"
#include "platform/device.h"
#include "platform/system.h"

#include <cstring>

namespace nimbrova {

namespace {

constexpr std::uint32_t kMountTimeoutMilliseconds = 60000;

// An adapter that has no drive yet gets one, so that drive index 0 exists.
void EnsureFirstDrive(os::Handle adapter) {
  ControlHeader count{};
  const bool counted = SendControlRequest(adapter, &count, kGetDriveCountLength, kFunctionGetDriveCount, 0);
  if (counted && count.parameter != 0) return;

  struct {
    ControlHeader header;
    DriveConfiguration configuration;
  } request{};
  static_assert(sizeof(request) == kSetDriveConfigurationLength);
  request.configuration = {1, 0, 1, 0};
  SendControlRequest(adapter, &request, kSetDriveConfigurationLength, kFunctionSetDriveConfiguration, 0);
}

}  // namespace

bool MountImage(os::Handle adapter, const char16_t* imagePath, std::int32_t driveIndex) {
  char16_t longPath[kImagePathUnits] = {};
  const char16_t* const path = imagePath != nullptr ? imagePath : u"";
  const std::uint32_t longLength = os::GetLongPathNameW(path, longPath, kImagePathUnits);
  if (longLength == 0 || longLength >= kImagePathUnits) WideCopyN(longPath, path, kImagePathUnits);
  // A path of 260 or more units is cut so that the buffer stays a terminated string.
  longPath[kImagePathUnits - 1] = u'\0';

  auto* const request = static_cast<MountRequest*>(os::HeapAlloc(sizeof(MountRequest), true));
  if (request == nullptr) return false;
  std::memcpy(request->info.imagePath, longPath, sizeof(longPath));

  if (DescribeImage(&request->info, longPath) != kLoaderSuccess) {
    // A loader that fails has released what it opened; nothing is sent.
    os::HeapFree(request);
    return false;
  }

  if (driveIndex == 0) EnsureFirstDrive(adapter);

  // The adapter takes its copies of the blocks and handles during the call, which may take
  // longer than a query.
  os::SetDeviceTimeout(adapter, kMountTimeoutMilliseconds);
  const bool mounted =
      SendControlRequest(adapter, request, kMountLength, kFunctionMount, static_cast<std::uint32_t>(driveIndex));
  // The adapter has taken its own copies of every handle and block during the call.
  ReleaseMountInfo(&request->info);
  os::HeapFree(request);
  return mounted;
}

}  // namespace nimbrova
