#include "image/isz_image.h"

#include "common/bytes.h"
#include "common/ecma130.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/text.h"

#include <cstddef>
#include <cstring>

namespace nimbrova {

namespace {

// The header: the first 64 bytes of the file, little-endian. Only these fields are read.
constexpr std::uint32_t kHeaderBytes = 64;
constexpr std::size_t kSignatureAt = 0;
constexpr std::size_t kSectorSizeAt = 10;
constexpr std::size_t kTotalSectorsAt = 12;
constexpr std::size_t kEncryptionAt = 16;
constexpr std::size_t kChunkCountAt = 25;
constexpr std::size_t kChunkSizeAt = 29;
constexpr std::size_t kPointerWidthAt = 33;
constexpr std::size_t kPointerTableAt = 35;
constexpr std::size_t kSegmentTableAt = 39;
constexpr std::size_t kDataAt = 43;

constexpr std::uint32_t kSignature = 0x215A7349;  // "IsZ!" read as a little-endian u32
constexpr std::uint32_t kPointerWidth = 3;
// The pointer table is stored masked: byte i is xor-ed with byte i mod 4 of this.
constexpr std::uint8_t kPointerMask[4] = {0xB6, 0x8C, 0xA5, 0xDE};
// A pointer: the stored length in the low 22 bits, the storage type in the high 2.
constexpr std::uint32_t kLengthBits = 22;
constexpr std::uint32_t kLengthMask = (1u << kLengthBits) - 1;
constexpr std::uint32_t kTypeZeros = 0;
constexpr std::uint32_t kTypeStored = 1;

struct Header {
  std::uint32_t signature;
  std::uint16_t sectorSize;
  std::uint32_t totalSectors;
  std::uint8_t encryption;
  std::uint32_t chunkCount;
  std::uint32_t chunkSize;
  std::uint8_t pointerWidth;
  std::uint32_t pointerTable;
  std::uint32_t segmentTable;
  std::uint32_t data;
};

Header ParseHeader(const std::uint8_t (&bytes)[kHeaderBytes]) {
  Header h{};
  h.signature = LoadLE32(bytes + kSignatureAt);
  h.sectorSize = LoadLE16(bytes + kSectorSizeAt);
  h.totalSectors = LoadLE32(bytes + kTotalSectorsAt);
  h.encryption = bytes[kEncryptionAt];
  h.chunkCount = LoadLE32(bytes + kChunkCountAt);
  h.chunkSize = LoadLE32(bytes + kChunkSizeAt);
  h.pointerWidth = bytes[kPointerWidthAt];
  h.pointerTable = LoadLE32(bytes + kPointerTableAt);
  h.segmentTable = LoadLE32(bytes + kSegmentTableAt);
  h.data = LoadLE32(bytes + kDataAt);
  return h;
}

// Closes the file, frees the blocks taken so far and explains why, so that the MountInfo
// holds nothing to release.
template <typename... Args>
int Refuse(os::Handle file, void* chunkTable, void* pointers, char16_t* errorText, int result,
           const char16_t* format, const Args&... args) {
  if (pointers != nullptr) os::HeapFree(pointers);
  if (chunkTable != nullptr) os::HeapFree(chunkTable);
  os::CloseHandle(file);
  FormatWide(errorText, kErrorTextUnits, format, args...);
  return result;
}

// The header checks in the order the user learns of them: kLoaderSuccess, or the first
// failure's result with the file closed and the text written.
int CheckHeader(const Header& h, std::uint64_t fileSize, os::Handle file, char16_t* errorText) {
  auto refuse = [&](const char16_t* format, const auto&... args) {
    return Refuse(file, nullptr, nullptr, errorText, kLoaderBadImage, format, args...);
  };
  if (h.signature != kSignature) return refuse(u"Unknown format, tag=%08X", h.signature);
  if (h.encryption != 0) return refuse(u"Encrypted");
  if (h.sectorSize != ecma130::kUserDataBytes && h.sectorSize != ecma130::kRawSectorBytes) {
    return refuse(u"Unsupported sector size: %d", h.sectorSize);
  }
  if (h.pointerWidth != kPointerWidth) {
    return refuse(u"Unsupported chunk unit size: %d, expected 3", h.pointerWidth);
  }
  if (h.segmentTable != 0) return refuse(u"Unsupported multi-segement");

  // What the adapter could not read: no sectors or more than a disc holds, chunks that
  // are not whole sectors or do not hold the image, a pointer table the file does not hold.
  if (h.totalSectors == 0) return refuse(u"The image holds no sectors");
  if (h.totalSectors > kMaxDiscSectors) {
    os::CloseHandle(file);
    return RefuseOversizedDisc(errorText, h.totalSectors);
  }
  if (h.chunkSize == 0 || h.chunkSize % h.sectorSize != 0 || h.chunkSize > kMaxIszChunkSize) {
    return refuse(u"Unsupported chunk size: %u", h.chunkSize);
  }
  const std::uint64_t imageBytes = std::uint64_t{h.totalSectors} * h.sectorSize;
  const std::uint64_t chunksNeeded = (imageBytes + h.chunkSize - 1) / h.chunkSize;
  if (h.chunkCount < chunksNeeded) {
    return refuse(u"Too few chunks: %u, %u sectors need %u", h.chunkCount, h.totalSectors, chunksNeeded);
  }
  if (h.chunkCount > kMaxIszChunks) return refuse(u"Unsupported chunk count: %u", h.chunkCount);
  const std::uint64_t tableBytes = std::uint64_t{h.chunkCount} * kPointerWidth;
  if (h.pointerTable > fileSize || tableBytes > fileSize - h.pointerTable) {
    // What reading the table would have found, before a block is taken for it.
    const std::uint64_t there = h.pointerTable < fileSize ? fileSize - h.pointerTable : 0;
    return refuse(u"ReadFile failed: %d, expected: %d", there, tableBytes);
  }
  return kLoaderSuccess;
}

}  // namespace

int LoadIszImage(MountInfo* info, const char16_t* path, char16_t* errorText) {
  const os::Handle file = os::CreateFileW(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  if (file == os::kInvalidHandle) return FormatOpenError(errorText, path, 0);

  std::uint8_t headerBytes[kHeaderBytes];
  std::uint32_t bytesRead = 0;
  if (!os::ReadFile(file, headerBytes, kHeaderBytes, &bytesRead) || bytesRead != kHeaderBytes) {
    os::CloseHandle(file);
    return kLoaderBadImage;
  }
  std::int64_t fileSize = 0;
  if (!os::GetFileSizeEx(file, &fileSize) || fileSize < 0) fileSize = 0;
  const Header h = ParseHeader(headerBytes);
  const int checked = CheckHeader(h, static_cast<std::uint64_t>(fileSize), file, errorText);
  if (checked != kLoaderSuccess) return checked;

  const std::size_t count = h.chunkCount;
  auto* const table = static_cast<std::uint8_t*>(os::HeapAlloc(count * sizeof(ChunkEntry), true));
  auto* const pointers = static_cast<std::uint8_t*>(os::HeapAlloc(count * kPointerWidth, false));
  if (table == nullptr || pointers == nullptr) {
    return Refuse(file, table, pointers, errorText, kLoaderSystemError, u"no memory");
  }
  const std::uint32_t tableBytes = h.chunkCount * kPointerWidth;
  bytesRead = 0;
  if (!os::SetFilePointerEx(file, h.pointerTable, nullptr, os::kFileBegin) ||
      !os::ReadFile(file, pointers, tableBytes, &bytesRead) || bytesRead != tableBytes) {
    return Refuse(file, table, pointers, errorText, kLoaderBadImage, u"ReadFile failed: %d, expected: %d", bytesRead,
                  tableBytes);
  }
  for (std::size_t i = 0; i < tableBytes; ++i) pointers[i] ^= kPointerMask[i % sizeof(kPointerMask)];

  // The chunks' data follow each other from the data offset on; chunks of zeros take no
  // room in the file.
  std::uint64_t offset = h.data;
  std::uint32_t largest = 0;
  for (std::uint32_t i = 0; i < h.chunkCount; ++i) {
    const std::uint32_t pointer = LoadLE24(pointers + std::size_t{i} * kPointerWidth);
    const std::uint32_t length = pointer & kLengthMask;
    const std::uint32_t type = pointer >> kLengthBits;
    ChunkEntry entry{};
    entry.lengthAndType = (length << 2) | type;
    if (type != kTypeZeros) {
      if (length == 0 || (type == kTypeStored && length > h.chunkSize)) {
        return Refuse(file, table, pointers, errorText, kLoaderBadImage, u"Chunk %u has a bad length: %u", i, length);
      }
      if (offset + length > static_cast<std::uint64_t>(fileSize)) {
        return Refuse(file, table, pointers, errorText, kLoaderBadImage, u"Chunk %u runs past the end of the file", i);
      }
      entry.fileOffset = offset;
      offset += length;
      if (length > largest) largest = length;
    }
    std::memcpy(table + std::size_t{i} * sizeof(ChunkEntry), &entry, sizeof(entry));
  }
  os::HeapFree(pointers);

  IszKindData kind{};
  kind.chunkTable = BlockField(table);
  kind.chunkCount = h.chunkCount;
  kind.chunkSize = h.chunkSize;
  kind.largestChunk = largest;
  std::memcpy(info->kindData, &kind, sizeof(kind));
  info->imageKind = kImageKindIsz;
  info->imageFile = static_cast<std::uint64_t>(file);
  info->sectorSize = h.sectorSize;
  // A CD holds 2352-byte sectors; an image of 2048-byte sectors is a DVD whatever its size.
  info->mediaType = h.sectorSize == ecma130::kRawSectorBytes ? kMediaTypeCd : kMediaTypeDvd;
  info->sectorCount = h.totalSectors;
  return kLoaderSuccess;
}

}  // namespace nimbrova
