/*
 * Builds the heap blocks a MountInfo points to and releases them again. Handles and block
 * addresses are stored as 64-bit integers in packed records, so they are read through memcpy or
 * little-endian loads rather than through field pointers. ReleaseMountInfo first closes the image
 * handle and frees the extent table, full TOC and CD-Text blocks. It then releases what the image
 * kind keeps in kindData. Each field is written back as zero, and the helpers skip zero, so
 * releasing the same MountInfo again does nothing further.
 */
#include "loader/mount_info.h"

#include "common/bytes.h"
#include "platform/file.h"
#include "platform/system.h"

#include <cstddef>
#include <cstring>

namespace nimbrova {

namespace {

// The fields of the packed records may be misaligned, so they are passed by value and
// cleared by the caller, never through a pointer to the field.
void FreeBlock(std::uint64_t address) {
  // Zero means nothing is held, so a released field can be passed again safely.
  if (address != 0) os::HeapFree(BlockAt<void>(address));
}

void CloseFileHandle(std::uint64_t handle) {
  if (handle != 0) os::CloseHandle(static_cast<os::Handle>(handle));
}

// kindData fields are read and written by their offset in the area.
std::uint64_t LoadKindData64(const MountInfo& info, std::size_t offset) {
  std::uint64_t value = 0;
  // memcpy is used because an 8-byte field at this offset in kindData may be misaligned.
  std::memcpy(&value, info.kindData + offset, sizeof(value));
  return value;
}

void StoreKindData64(MountInfo* info, std::size_t offset, std::uint64_t value) {
  std::memcpy(info->kindData + offset, &value, sizeof(value));
}

}  // namespace

std::uint8_t* CopyToHeapBlock(std::span<const std::uint8_t> bytes) {
  // Empty input returns null without allocating, the same result as a failed allocation.
  if (bytes.empty()) return nullptr;
  auto* block = static_cast<std::uint8_t*>(os::HeapAlloc(bytes.size(), true));
  if (block != nullptr) std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

std::uint8_t* CopyExtentTable(std::span<const Extent> extents) {
  if (extents.empty()) return nullptr;
  // The header is followed directly by the extents. One extent gives the 28-byte block that
  // OpenPlainImage builds by hand.
  const std::size_t bytes = sizeof(ExtentTable) + sizeof(Extent) * extents.size();
  auto* table = static_cast<std::uint8_t*>(os::HeapAlloc(bytes, true));
  if (table == nullptr) return nullptr;
  // The count is stored in 16 bits, and the reserved field is zero.
  const ExtentTable head{static_cast<std::uint16_t>(extents.size()), 0};
  std::memcpy(table, &head, sizeof(head));
  std::memcpy(table + sizeof(ExtentTable), extents.data(), sizeof(Extent) * extents.size());
  return table;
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
  // Kinds that own nothing in kindData fall through to the default case.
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
      // Both audio kinds share one case, relying on seekPoints sitting at the same offset; the
      // static_assert checks this at compile time.
      static_assert(offsetof(FlacKindData, seekPoints) == offsetof(ApeKindData, seekPoints));
      FreeBlock(LoadKindData64(*info, offsetof(FlacKindData, seekPoints)));
      StoreKindData64(info, offsetof(FlacKindData, seekPoints), 0);
      break;
    case kImageKindMultiFile: {
      // Every source's file but the first (that one is imageFile) and its seek points.
      const std::uint64_t table = LoadKindData64(*info, offsetof(MultiFileKindData, sourceTable));
      // The count is a little-endian 32-bit value in the packed kindData.
      const std::uint32_t count = LoadLE32(info->kindData + offsetof(MultiFileKindData, sourceCount));
      const auto* entries = BlockAt<const std::uint8_t>(table);
      // A null table skips the loop even when the count is not zero.
      for (std::uint32_t i = 0; entries != nullptr && i < count; ++i) {
        const std::uint8_t* entry = entries + std::size_t{i} * sizeof(SourceEntry);
        CloseFileHandle(LoadLE64(entry + offsetof(SourceEntry, file)));
        const std::uint8_t kind = entry[offsetof(SourceEntry, kind)];
        if (kind == kImageKindFlac || kind == kImageKindMonkeysAudio) {
          // Only FLAC and Monkey's Audio sources hold a seek-point block.
          FreeBlock(LoadLE64(entry + offsetof(SourceEntry, kindData) + offsetof(FlacKindData, seekPoints)));
        }
      }
      FreeBlock(table);
      // Zeroing both the table and the count makes a second release skip the loop.
      StoreKindData64(info, offsetof(MultiFileKindData, sourceTable), 0);
      StoreLE32(info->kindData + offsetof(MultiFileKindData, sourceCount), 0);
      break;
    }
    default:
      break;
  }
}

}  // namespace nimbrova
