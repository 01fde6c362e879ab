#include "image/plain_image.h"

#include "common/ecma130.h"
#include "loader/loader.h"
#include "platform/file.h"
#include "platform/system.h"

#include <cstring>
#include <limits>

namespace nimbrova {

namespace {

constexpr std::uint32_t kProbeBytes = 32;
// ISO 9660 and UDF both begin their volume recognition sequence at sector 16.
constexpr std::int64_t kVolumeDescriptorOffset = 16 * ecma130::kUserDataBytes;
constexpr std::uint32_t kUserDataSectorSize = ecma130::kUserDataBytes;
constexpr std::uint32_t kRawSectorSize = ecma130::kRawSectorBytes;
using ecma130::kModeByteOffset;
using ecma130::kSubmodeByteOffset;
using ecma130::kSubmodeForm2;
using ecma130::kSyncPattern;

// ECMA-119 8.4: volume descriptor type 1 (primary), identifier "CD001".
constexpr std::uint8_t kIso9660Primary[6] = {0x01, 'C', 'D', '0', '0', '1'};
// ECMA-167 2/9.2: the beginning extended area descriptor, structure type 0, "BEA01".
constexpr std::uint8_t kUdfBeginExtendedArea[6] = {0x00, 'B', 'E', 'A', '0', '1'};

bool ReadProbe(os::Handle file, std::uint8_t (&probe)[kProbeBytes]) {
  std::uint32_t bytesRead = 0;
  return os::ReadFile(file, probe, kProbeBytes, &bytesRead) && bytesRead == kProbeBytes;
}

// The sector layout of a raw image from its first sector; false for a mode the disc
// formats do not have.
bool RawLayout(const std::uint8_t (&probe)[kProbeBytes], std::uint8_t* sectorMode, std::uint8_t* rawParts) {
  switch (probe[kModeByteOffset]) {
    case 1:
      *sectorMode = kSectorModeMode1;
      *rawParts = kRawPartSync | kRawPartHeader | kRawPartEdcEcc;
      return true;
    case 2:
      *sectorMode = (probe[kSubmodeByteOffset] & kSubmodeForm2) != 0 ? kSectorModeMode2Form2 : kSectorModeMode2Form1;
      *rawParts = kRawPartSync | kRawPartHeader | kRawPartSubheader | kRawPartEdcEcc;
      return true;
    default:
      return false;
  }
}

// A path on a network share: two backslashes, then the server's name.
bool IsSharePath(const char16_t* path) { return path[0] == u'\\' && path[1] == u'\\'; }

int Refuse(os::Handle file, void* extentBlock) {
  if (extentBlock != nullptr) os::HeapFree(extentBlock);
  os::CloseHandle(file);
  return kLoaderBadImage;
}

}  // namespace

MediaType MediaTypeForSectors(std::uint64_t sectorCount) {
  if (sectorCount <= kLargestCdSectors) return kMediaTypeCd;
  if (sectorCount <= kLargestDvdSectors) return kMediaTypeDvd;
  return kMediaTypeBd;
}

int OpenPlainImage(MountInfo* info, const char16_t* path, char16_t* errorText) {
  os::Handle file = os::CreateFileW(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  const std::uint32_t openError = os::GetLastError();
  // A share that refuses this user may take other credentials: the Login dialog connects
  // and opens the file again. Whatever it does, a failure reports the first refusal.
  if (file == os::kInvalidHandle && IsSharePath(path) &&
      (openError == os::kErrorAccessDenied || openError == os::kErrorLogonFailure)) {
    os::Handle opened = os::kInvalidHandle;
    if (RunNetworkLogon(path, &opened)) file = opened;
  }
  if (file == os::kInvalidHandle) return FormatOpenError(errorText, path, openError);

  std::int64_t fileSize = 0;
  if (!os::GetFileSizeEx(file, &fileSize) || fileSize < 0) fileSize = 0;

  std::uint8_t probe[kProbeBytes];
  if (!ReadProbe(file, probe)) return Refuse(file, nullptr);

  std::uint32_t sectorSize = 0;
  void* extentBlock = nullptr;
  if (std::memcmp(probe, kSyncPattern, sizeof(kSyncPattern)) == 0) {
    Extent extent{};
    if (!RawLayout(probe, &extent.sectorMode, &extent.rawParts)) return Refuse(file, nullptr);
    sectorSize = kRawSectorSize;
    // A trailing part of a sector is not part of the disc.
    const std::uint64_t rawSectors = static_cast<std::uint64_t>(fileSize) / kRawSectorSize;
    extent.firstSector = 0;
    // A count too large for a disc is refused below; the field only must not wrap.
    extent.endSector = rawSectors > std::numeric_limits<std::uint32_t>::max()
                           ? std::numeric_limits<std::uint32_t>::max()
                           : static_cast<std::uint32_t>(rawSectors);
    extent.bytesPerSector = kRawSectorSize;
    extent.fileOffset = 0;

    constexpr std::size_t kBlockSize = sizeof(ExtentTable) + sizeof(Extent);
    static_assert(kBlockSize == 28);
    extentBlock = os::HeapAlloc(kBlockSize, true);
    if (extentBlock == nullptr) {
      os::CloseHandle(file);
      return FormatOpenError(errorText, path, os::kErrorNotEnoughMemory);
    }
    ExtentTable table{};
    table.count = 1;
    auto* const bytes = static_cast<std::uint8_t*>(extentBlock);
    std::memcpy(bytes, &table, sizeof(table));
    std::memcpy(bytes + sizeof(table), &extent, sizeof(extent));
  } else {
    if (!os::SetFilePointerEx(file, kVolumeDescriptorOffset, nullptr, os::kFileBegin) || !ReadProbe(file, probe)) {
      return Refuse(file, nullptr);
    }
    if (std::memcmp(probe, kIso9660Primary, sizeof(kIso9660Primary)) != 0 &&
        std::memcmp(probe, kUdfBeginExtendedArea, sizeof(kUdfBeginExtendedArea)) != 0) {
      return Refuse(file, nullptr);
    }
    sectorSize = kUserDataSectorSize;
  }

  const std::uint64_t sectors = static_cast<std::uint64_t>(fileSize) / sectorSize;
  if (sectors < kMinimumPlainSectors) return Refuse(file, extentBlock);
  if (sectors > kMaxDiscSectors) {
    Refuse(file, extentBlock);
    return RefuseOversizedDisc(errorText, sectors);
  }

  info->mediaType = MediaTypeForSectors(sectors);
  info->imageFile = static_cast<std::uint64_t>(file);
  info->sectorCount = static_cast<std::uint32_t>(sectors);
  info->extentTable = reinterpret_cast<std::uintptr_t>(extentBlock);
  return kLoaderSuccess;
}

}  // namespace nimbrova
