/*
 * Builds a Disc from a mount request's MountInfo. It checks the description, opens the sending
 * process, duplicates that process's file handles and copies each block the request points to into
 * paged pool. DiscBuilder owns the partial Disc and the process handle while Build runs, so its
 * destructor releases them on every early return; only full success moves the Disc to the caller.
 * Build's order matters: the image file comes first because its size bounds later checks, then the
 * kind data or sources, then the extent table, full TOC and CD-TEXT. Blocks whose length lies in
 * client memory are read twice, header first, and the length is checked again on the copy.
 */
#include "testbed/disc.h"

#include "common/bytes.h"
#include "testbed/client_memory.h"

namespace nimbrova::testbed {

namespace {

// Limits the extent count taken from the table header, and with it the size of the copy.
constexpr ULONG kMaxExtents = 4096;
constexpr ULONG kMaxSessions = 99;
constexpr ULONG kTocHeaderBytes = 4;
constexpr ULONG kTocDescriptorBytes = 11;
constexpr ULONG kCdTextPackBytes = 18;

// The per-sector byte counts an image may store. Callers allow 0 separately.
bool IsStoredSectorSize(ULONG bytes) {
  return bytes == 2048 || bytes == 2336 || bytes == 2352 || bytes == 2448;
}

// A disc under construction; whatever it holds is released unless it is handed on.
class DiscBuilder {
 public:
  // Keeps a reference, so info must outlive the builder. TakeDisc keeps both on its stack.
  explicit DiscBuilder(const MountInfo& info) : info_(info) {}
  DiscBuilder(const DiscBuilder&) = delete;
  DiscBuilder& operator=(const DiscBuilder&) = delete;
  // A non-null disc_ here means Build did not finish, so the partial disc and its handles are
  // released.
  ~DiscBuilder() {
    if (disc_ != nullptr) ReleaseDisc(disc_);
    if (process_ != nullptr) ZwClose(process_);
  }

  NTSTATUS Build(Disc** out);

 private:
  NTSTATUS CheckDescription() const;
  NTSTATUS OpenClient();
  NTSTATUS TakeFile(ULONG64 clientHandle, ULONG64* fileSize);
  NTSTATUS CopyBlock(ULONG slot, ULONG64 address, SIZE_T size);
  NTSTATUS TakeExtentTable();
  NTSTATUS TakeTocBlock(ULONG slot, ULONG64 address, ULONG unit);
  NTSTATUS TakeSeekPoints(ULONG slot, ULONG64 address, ULONG count, ULONG least);
  NTSTATUS TakeKindData(const UCHAR* kindData, UCHAR kind, ULONG slot, ULONG64 fileSize,
                        ULONG* seekPoints);
  NTSTATUS TakeSources();

  const MountInfo& info_;
  // Zeroed on allocation, so ReleaseDisc can free a partly built disc safely: unused slots are
  // null and fileCount counts only stored handles.
  Disc* disc_ = nullptr;
  HANDLE process_ = nullptr;
  // The size of files[0]. It is set in Build before any check reads it.
  ULONG64 imageSize_ = 0;
};

NTSTATUS DiscBuilder::CheckDescription() const {
  ULONG pathUnits = 0;
  while (pathUnits < kImagePathUnits && info_.imagePath[pathUnits] != 0) ++pathUnits;
  if (pathUnits == 0 || pathUnits == kImagePathUnits) return STATUS_INVALID_PARAMETER;
  if (info_.mediaType < kMediaTypeCd || info_.mediaType > kMediaTypeBd) return STATUS_INVALID_PARAMETER;
  const UCHAR kind = info_.imageKind;
  if (kind < kImageKindSingleFile || kind == 2 || kind > kImageKindMultiFile) return STATUS_INVALID_PARAMETER;
  if (info_.sessionCount < 1 || info_.sessionCount > kMaxSessions) return STATUS_INVALID_PARAMETER;
  // dataScrambled is a flag (0 or 1), and 1 is accepted only for CloneCD images.
  if (info_.dataScrambled > 1 || (info_.dataScrambled == 1 && kind != kImageKindCloneCd)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (info_.sectorSize != 0 && !IsStoredSectorSize(info_.sectorSize)) return STATUS_INVALID_PARAMETER;
  if (info_.sectorCount < 1 || info_.sectorCount > kMaxDiscSectors) return STATUS_INVALID_PARAMETER;
  if (info_.imageFile == 0) return STATUS_INVALID_PARAMETER;
  // A disc over several files cannot be placed without extents, so its extent table is required.
  if (kind == kImageKindMultiFile && info_.extentTable == 0) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// The handles and blocks are taken only from the process that sent the request.
NTSTATUS DiscBuilder::OpenClient() {
  // Only the process named in the request may mount, so handles and memory are never taken from
  // another process.
  if (reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()) != info_.processId) return STATUS_ACCESS_DENIED;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  CLIENT_ID client = {};
  client.UniqueProcess = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(info_.processId));
  // Only the two rights later steps use are requested: duplicating handles and reading memory.
  return ZwOpenProcess(&process_, PROCESS_DUP_HANDLE | PROCESS_VM_READ, &attributes, &client);
}

// Duplicates a file handle of the client into disc_->files; it must be a file, not a folder.
NTSTATUS DiscBuilder::TakeFile(ULONG64 clientHandle, ULONG64* fileSize) {
  // Rejects a zero handle and stops once files is full.
  if (clientHandle == 0 || disc_->fileCount >= ARRAYSIZE(disc_->files)) return STATUS_INVALID_PARAMETER;
  HANDLE file = nullptr;
  NTSTATUS status = ZwDuplicateObject(process_, reinterpret_cast<HANDLE>(clientHandle), ZwCurrentProcess(),
                                      &file, 0, OBJ_KERNEL_HANDLE, DUPLICATE_SAME_ACCESS);
  if (!NT_SUCCESS(status)) return status;
  // The handle is stored before it is queried, so ReleaseDisc still closes it if the query fails
  // or it turns out to be a directory.
  disc_->files[disc_->fileCount++] = file;
  IO_STATUS_BLOCK io;
  FILE_STANDARD_INFORMATION standard = {};
  status = ZwQueryInformationFile(file, &io, &standard, sizeof(standard), FileStandardInformation);
  if (!NT_SUCCESS(status)) return status;
  if (standard.Directory) return STATUS_FILE_IS_A_DIRECTORY;
  *fileSize = static_cast<ULONG64>(standard.EndOfFile.QuadPart);
  return STATUS_SUCCESS;
}

NTSTATUS DiscBuilder::CopyBlock(ULONG slot, ULONG64 address, SIZE_T size) {
  DiscBlock& block = disc_->blocks[slot];
  // On failure the slot keeps data null and size 0, so ReleaseDisc skips it.
  const NTSTATUS status = CopyClientBlock(process_, address, size, &block.data);
  if (NT_SUCCESS(status)) block.size = size;
  return status;
}

NTSTATUS DiscBuilder::TakeExtentTable() {
  // Optional for every kind except several files, which CheckDescription already required.
  if (info_.extentTable == 0) return STATUS_SUCCESS;
  UCHAR head[sizeof(ExtentTable)];
  NTSTATUS status = ReadClientMemory(process_, info_.extentTable, head, sizeof(head));
  if (!NT_SUCCESS(status)) return status;
  const ULONG count = LoadLE16(head);
  if (count < 1 || count > kMaxExtents) return STATUS_INVALID_PARAMETER;
  // For example, a count of 3 copies sizeof(ExtentTable) + 72 bytes.
  status = CopyBlock(kBlockExtentTable, info_.extentTable, sizeof(ExtentTable) + count * sizeof(Extent));
  if (!NT_SUCCESS(status)) return status;
  // The client may have changed its memory between the two reads.
  const auto* table = static_cast<const UCHAR*>(disc_->blocks[kBlockExtentTable].data);
  if (LoadLE16(table) != count) return STATUS_INVALID_PARAMETER;

  const bool multiFile = info_.imageKind == kImageKindMultiFile;
  // Build ran TakeSources before this, so the source count has already been checked against
  // kMaxSources.
  const ULONG sources = multiFile ? LoadLE32(info_.kindData + offsetof(MultiFileKindData, sourceCount)) : 1;
  // The stored bytes are measured against the file itself where the extents count in it.
  const bool inImageBytes = info_.imageKind == kImageKindSingleFile || info_.imageKind == kImageKindCloneCd ||
                            info_.imageKind == kImageKindMediaDescriptor || info_.imageKind == kImageKindNrg;
  for (ULONG i = 0; i < count; ++i) {
    const UCHAR* extent = table + sizeof(ExtentTable) + i * sizeof(Extent);
    const ULONG first = LoadLE32(extent + offsetof(Extent, firstSector));
    const ULONG end = LoadLE32(extent + offsetof(Extent, endSector));
    const ULONG bytes = LoadLE32(extent + offsetof(Extent, bytesPerSector));
    const ULONG64 offset = LoadLE64(extent + offsetof(Extent, fileOffset));
    if (extent[offsetof(Extent, sectorMode)] > kSectorModeMode2Form2) return STATUS_INVALID_PARAMETER;
    // Only the low four bits of rawParts may be set.
    if ((extent[offsetof(Extent, rawParts)] & ~0xFu) != 0) return STATUS_INVALID_PARAMETER;
    if (LoadLE16(extent + offsetof(Extent, source)) >= sources) return STATUS_INVALID_PARAMETER;
    // Extents are half-open: first 0 and end 10 cover sectors 0 to 9 and need sectorCount of at
    // least 10.
    if (first >= end || end > info_.sectorCount) return STATUS_INVALID_PARAMETER;
    if (bytes != 0 && !IsStoredSectorSize(bytes)) return STATUS_INVALID_PARAMETER;
    // At most 2^30 sectors of at most 2448 bytes: the product fits in 64 bits.
    const ULONG64 stored = static_cast<ULONG64>(end - first) * bytes;
    // Subtracting instead of adding cannot overflow. For example, with imageSize_ 1000 and offset
    // 900, one 2048-byte sector exceeds the remaining 100 bytes and is rejected.
    if (inImageBytes && (offset > imageSize_ || stored > imageSize_ - offset)) return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

// A full TOC (unit 11) or CD-TEXT (unit 18) block: a big-endian length of what follows it,
// a 4-byte header and whole units.
NTSTATUS DiscBuilder::TakeTocBlock(ULONG slot, ULONG64 address, ULONG unit) {
  if (address == 0) return STATUS_SUCCESS;
  UCHAR head[2];
  NTSTATUS status = ReadClientMemory(process_, address, head, sizeof(head));
  if (!NT_SUCCESS(status)) return status;
  // The length field excludes its own two bytes. For example, a full TOC length of 24 gives size
  // 26, and 26 - 4 = 22 is two 11-byte descriptors.
  const ULONG size = LoadBE16(head) + 2u;
  if (size < kTocHeaderBytes || (size - kTocHeaderBytes) % unit != 0) return STATUS_INVALID_PARAMETER;
  status = CopyBlock(slot, address, size);
  if (!NT_SUCCESS(status)) return status;
  const auto* block = static_cast<const UCHAR*>(disc_->blocks[slot].data);
  if (LoadBE16(block) + 2u != size) return STATUS_INVALID_PARAMETER;
  // In the full TOC, header byte 2 may not exceed byte 3.
  if (slot == kBlockFullToc && block[2] > block[3]) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

NTSTATUS DiscBuilder::TakeSeekPoints(ULONG slot, ULONG64 address, ULONG count, ULONG least) {
  // Here the seek-point table is required, with at least `least` entries. For example, 100 points
  // copy 800 bytes.
  if (address == 0 || count < least || count > kMaxSeekPoints) return STATUS_INVALID_PARAMETER;
  return CopyBlock(slot, address, static_cast<SIZE_T>(count) * sizeof(SeekPoint));
}

// The kind's own data, of the disc (slot kBlockKindTable) or of one of its sources.
NTSTATUS DiscBuilder::TakeKindData(const UCHAR* kindData, UCHAR kind, ULONG slot, ULONG64 fileSize,
                                   ULONG* seekPoints) {
  switch (kind) {
    case kImageKindCloneCd: {
      const ULONG64 subchannel = LoadLE64(kindData + offsetof(CloneCdKindData, subchannelFile));
      ULONG64 subchannelSize = 0;
      // The subchannel file is optional and its size goes unused, but it is kept among the disc's
      // handles.
      return subchannel == 0 ? STATUS_SUCCESS : TakeFile(subchannel, &subchannelSize);
    }
    case kImageKindIsz: {
      const ULONG64 table = LoadLE64(kindData + offsetof(IszKindData, chunkTable));
      const ULONG count = LoadLE32(kindData + offsetof(IszKindData, chunkCount));
      const ULONG chunkSize = LoadLE32(kindData + offsetof(IszKindData, chunkSize));
      const ULONG largest = LoadLE32(kindData + offsetof(IszKindData, largestChunk));
      if (table == 0 || count < 1 || count > kMaxIszChunks || chunkSize < 1 || chunkSize > kMaxIszChunkSize ||
          largest > kMaxIszChunkSize) {
        return STATUS_INVALID_PARAMETER;
      }
      return CopyBlock(slot, table, static_cast<SIZE_T>(count) * sizeof(ChunkEntry));
    }
    case kImageKindFlac: {
      const ULONG count = LoadLE32(kindData + offsetof(FlacKindData, seekPointCount));
      const ULONG channels = LoadLE32(kindData + offsetof(FlacKindData, channels));
      const ULONG bits = LoadLE32(kindData + offsetof(FlacKindData, bitsPerSample));
      const ULONG blockSize = LoadLE32(kindData + offsetof(FlacKindData, blockSize));
      if (LoadLE32(kindData + offsetof(FlacKindData, sampleRate)) == 0 || channels < 1 || channels > 8 ||
          bits < 8 || bits > 32 || blockSize == 0 || blockSize > 65535) {
        return STATUS_INVALID_PARAMETER;
      }
      *seekPoints += count;
      return TakeSeekPoints(slot, LoadLE64(kindData + offsetof(FlacKindData, seekPoints)), count, 1);
    }
    case kImageKindMonkeysAudio: {
      const ULONG count = LoadLE32(kindData + offsetof(ApeKindData, seekPointCount));
      const ULONG channels = LoadLE16(kindData + offsetof(ApeKindData, channels));
      const ULONG bits = LoadLE16(kindData + offsetof(ApeKindData, bitsPerSample));
      if (LoadLE32(kindData + offsetof(ApeKindData, blocksPerFrame)) == 0 || channels < 1 || channels > 8 ||
          bits < 8 || bits > 32 || LoadLE32(kindData + offsetof(ApeKindData, firstFrameOffset)) > fileSize) {
        return STATUS_INVALID_PARAMETER;
      }
      *seekPoints += count;
      return TakeSeekPoints(slot, LoadLE64(kindData + offsetof(ApeKindData, seekPoints)), count, 2);
    }
    case kImageKindWav:
      // The data start of a WAV source may not lie past the end of its file.
      return WavDataOffset(kindData) <= fileSize ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    default:
      // Other kinds have no data of their own to copy.
      return STATUS_SUCCESS;
  }
}

// Several files: the source table, then each source's file and kind data.
NTSTATUS DiscBuilder::TakeSources() {
  const ULONG64 address = LoadLE64(info_.kindData + offsetof(MultiFileKindData, sourceTable));
  const ULONG count = LoadLE32(info_.kindData + offsetof(MultiFileKindData, sourceCount));
  if (address == 0 || count < 1 || count > kMaxSources) return STATUS_INVALID_PARAMETER;
  // The whole source table is copied once and read only from that copy, so the client cannot
  // change it during the checks.
  NTSTATUS status = CopyBlock(kBlockKindTable, address, count * sizeof(SourceEntry));
  if (!NT_SUCCESS(status)) return status;
  const auto* table = static_cast<const UCHAR*>(disc_->blocks[kBlockKindTable].data);
  ULONG seekPoints = 0;
  for (ULONG i = 0; i < count; ++i) {
    const UCHAR* entry = table + i * sizeof(SourceEntry);
    const ULONG64 file = LoadLE64(entry + offsetof(SourceEntry, file));
    const UCHAR kind = entry[offsetof(SourceEntry, kind)];
    if (kind != kImageKindSingleFile && kind != kImageKindFlac && kind != kImageKindMonkeysAudio &&
        kind != kImageKindWav) {
      return STATUS_INVALID_PARAMETER;
    }
    // Bytes 9 to 11 of each entry must be zero.
    if ((entry[9] | entry[10] | entry[11]) != 0) return STATUS_INVALID_PARAMETER;
    // Source 0 is the image file Build has already taken, so its entry has no handle; every later
    // source must name one.
    if ((i == 0) != (file == 0)) return STATUS_INVALID_PARAMETER;
    ULONG64 fileSize = imageSize_;
    if (i != 0) {
      status = TakeFile(file, &fileSize);
      if (!NT_SUCCESS(status)) return status;
    }
    // Since count is at most kMaxSources, slot kBlockSourceSeekPoints + i stays below kBlockSlots.
    status = TakeKindData(entry + offsetof(SourceEntry, kindData), kind, kBlockSourceSeekPoints + i, fileSize,
                          &seekPoints);
    if (!NT_SUCCESS(status)) return status;
    // The seek points of all sources together are limited, not just each table.
    if (seekPoints > kMaxSeekPoints) return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

NTSTATUS DiscBuilder::Build(Disc** out) {
  NTSTATUS status = CheckDescription();
  if (!NT_SUCCESS(status)) return status;
  disc_ = static_cast<Disc*>(ExAllocatePoolWithTag(PagedPool, sizeof(Disc), kPoolTag));
  if (disc_ == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Zeroing is what lets the destructor release a partly built disc.
  RtlZeroMemory(disc_, sizeof(Disc));
  static_assert(sizeof(disc_->imagePath) == sizeof(info_.imagePath));
  RtlCopyMemory(disc_->imagePath, info_.imagePath, sizeof(disc_->imagePath));
  disc_->imageKind = info_.imageKind;
  disc_->mediaType = info_.mediaType;
  disc_->sectorCount = info_.sectorCount;

  // The process must be open before any handle can be duplicated, so this precedes TakeFile.
  status = OpenClient();
  if (!NT_SUCCESS(status)) return status;
  status = TakeFile(info_.imageFile, &imageSize_);
  if (!NT_SUCCESS(status)) return status;
  // Several files: the sources first, so that the extents can be checked against them.
  if (info_.imageKind == kImageKindMultiFile) {
    status = TakeSources();
  } else {
    ULONG seekPoints = 0;
    // Here the total is not needed, because TakeSeekPoints bounds a single table by itself.
    status = TakeKindData(info_.kindData, info_.imageKind, kBlockKindTable, imageSize_, &seekPoints);
  }
  if (!NT_SUCCESS(status)) return status;
  status = TakeExtentTable();
  if (!NT_SUCCESS(status)) return status;
  status = TakeTocBlock(kBlockFullToc, info_.fullToc, kTocDescriptorBytes);
  if (!NT_SUCCESS(status)) return status;
  status = TakeTocBlock(kBlockCdText, info_.cdText, kCdTextPackBytes);
  if (!NT_SUCCESS(status)) return status;

  *out = disc_;
  // Clearing disc_ keeps the destructor from releasing the disc just handed out.
  disc_ = nullptr;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS TakeDisc(const MountInfo& info, Disc** disc) {
  *disc = nullptr;
  DiscBuilder builder(info);
  return builder.Build(disc);
}

void ReleaseDisc(Disc* disc) {
  // A null disc is accepted and ignored.
  if (disc == nullptr) return;
  for (ULONG i = 0; i < disc->fileCount; ++i) ZwClose(disc->files[i]);
  for (DiscBlock& block : disc->blocks) {
    if (block.data != nullptr) ExFreePoolWithTag(block.data, kPoolTag);
  }
  ExFreePoolWithTag(disc, kPoolTag);
}

}  // namespace nimbrova::testbed
