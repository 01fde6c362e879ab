#include "adapter/mount.h"

#include "adapter/link.h"
#include "common/strings.h"
#include "image/dispatch.h"
#include "platform/system.h"

#include <cstring>

namespace nimbrova {

namespace {

void* BlockAt(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

// The fields of the packed records may be misaligned, so they are passed by value and
// cleared by the caller, never through a pointer to the field.
void FreeBlock(std::uint64_t address) {
  if (address != 0) os::HeapFree(BlockAt(address));
}

void CloseFileHandle(std::uint64_t handle) {
  if (handle != 0) os::CloseHandle(static_cast<os::Handle>(handle));
}

// kindData fields are read and written by their offset in the area.
std::uint64_t LoadKindData64(const MountInfo& info, std::size_t offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, info.kindData + offset, sizeof(value));
  return value;
}

void StoreKindData64(MountInfo* info, std::size_t offset, std::uint64_t value) {
  std::memcpy(info->kindData + offset, &value, sizeof(value));
}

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

  const bool mounted =
      SendControlRequest(adapter, request, kMountLength, kFunctionMount, static_cast<std::uint32_t>(driveIndex));
  // The adapter has taken its own copies of every handle and block during the call.
  ReleaseMountInfo(&request->info);
  os::HeapFree(request);
  return mounted;
}

void ReleaseMountInfo(MountInfo* info) {
  if (info == nullptr) return;
  CloseFileHandle(info->imageFile);
  info->imageFile = 0;
  FreeBlock(info->extentTable);
  info->extentTable = 0;
  FreeBlock(info->fullToc);
  info->fullToc = 0;
  FreeBlock(info->cdText);
  info->cdText = 0;
  switch (info->imageKind) {
    case kImageKindCloneCd:
      CloseFileHandle(LoadKindData64(*info, offsetof(CloneCdKindData, subchannelFile)));
      StoreKindData64(info, offsetof(CloneCdKindData, subchannelFile), 0);
      break;
    case kImageKindIsz:
      FreeBlock(LoadKindData64(*info, offsetof(IszKindData, chunkTable)));
      StoreKindData64(info, offsetof(IszKindData, chunkTable), 0);
      break;
    case kImageKindFlac:
    case kImageKindMonkeysAudio:
      static_assert(offsetof(FlacKindData, seekPoints) == offsetof(ApeKindData, seekPoints));
      FreeBlock(LoadKindData64(*info, offsetof(FlacKindData, seekPoints)));
      StoreKindData64(info, offsetof(FlacKindData, seekPoints), 0);
      break;
    default:
      break;
  }
}

}  // namespace nimbrova
