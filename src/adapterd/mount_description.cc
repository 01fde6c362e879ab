#include "adapterd/mount_description.h"

#include "common/bytes.h"
#include "common/ecma130.h"
#include "toc/cd_text.h"
#include "toc/full_toc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>

namespace nimbrova::adapterd {

namespace {

using ecma130::kRawSectorBytes;

bool Refuse(std::string* why, std::string text) {
  *why = std::move(text);
  return false;
}

bool IsStoredSectorSize(std::uint32_t bytes) {
  return bytes == ecma130::kUserDataBytes || bytes == ecma130::kMode2FormlessBytes ||
         bytes == ecma130::kRawSectorBytes || bytes == ecma130::kRawWithSubchannelBytes;
}

bool IsKnownKind(std::uint8_t kind) {
  switch (kind) {
    case kImageKindSingleFile:
    case kImageKindCloneCd:
    case kImageKindMediaDescriptor:
    case kImageKindNrg:
    case kImageKindIsz:
    case kImageKindFlac:
    case kImageKindMonkeysAudio:
    case kImageKindWav:
      return true;
    default:
      return false;
  }
}

// begin + length <= limit, without overflow.
bool RangeInside(std::uint64_t begin, std::uint64_t length, std::uint64_t limit) {
  return begin <= limit && length <= limit - begin;
}

bool TakeFile(MountSource& source, std::uint64_t handle, const char* name,
              std::unique_ptr<DiscFile>* file, std::string* why) {
  if (handle > static_cast<std::uint64_t>(INT_MAX)) {
    return Refuse(why, std::string(name) + " is not a handle (" + std::to_string(handle) + ")");
  }
  const int fd = source.TakeFile(handle);
  if (fd < 0) return Refuse(why, std::string("cannot take ") + name + ": " + source.LastFailure());
  auto held = std::make_unique<HeldFile>(fd);
  if (!held->regular() && !held->blockDevice()) {
    return Refuse(why, std::string(name) + " is not a regular file");
  }
  *file = std::move(held);
  return true;
}

// A big-endian length-prefixed MMC response block (full TOC or CD-TEXT): the u16 data
// length counts the bytes after itself; the rest is a 2-byte header and whole records.
bool TakeMmcBlock(MountSource& source, std::uint64_t address, std::size_t recordBytes,
                  const char* name, std::vector<std::uint8_t>* block, std::string* why) {
  std::uint8_t length[2];
  if (!source.ReadBlock(address, length, sizeof(length))) {
    return Refuse(why, std::string("cannot read ") + name + ": " + source.LastFailure());
  }
  const std::size_t total = std::size_t{LoadBE16(length)} + 2;
  if (total < kTocHeaderBytes || (total - kTocHeaderBytes) % recordBytes != 0) {
    return Refuse(why, std::string(name) + " length " + std::to_string(total - 2) +
                           " is not a header and whole " + std::to_string(recordBytes) +
                           "-byte records");
  }
  block->resize(total);
  if (!source.ReadBlock(address, block->data(), total)) {
    return Refuse(why, std::string("cannot read ") + name + ": " + source.LastFailure());
  }
  // The client's memory may change between the two reads; the copy kept must be the
  // length that was checked.
  if (std::size_t{LoadBE16(block->data())} + 2 != total) {
    return Refuse(why, std::string(name) + " changed while it was read");
  }
  return true;
}

Extent LoadExtent(const std::uint8_t* p) {
  Extent extent{};
  extent.sectorMode = p[offsetof(Extent, sectorMode)];
  extent.rawParts = p[offsetof(Extent, rawParts)];
  extent.source = LoadLE16(p + offsetof(Extent, source));
  extent.firstSector = LoadLE32(p + offsetof(Extent, firstSector));
  extent.endSector = LoadLE32(p + offsetof(Extent, endSector));
  extent.bytesPerSector = LoadLE32(p + offsetof(Extent, bytesPerSector));
  extent.fileOffset = LoadLE64(p + offsetof(Extent, fileOffset));
  return extent;
}

// The bytes a sector's data may come from: the file, the uncompressed chunks of an ISZ
// image, or the decoded PCM of a compressed audio file.
std::uint64_t SourceLength(const DiscDescription& d) {
  const std::uint8_t* k = d.kindData.data();
  switch (d.imageKind) {
    case kImageKindIsz:
      return std::uint64_t{LoadLE32(k + offsetof(IszKindData, chunkCount))} *
             LoadLE32(k + offsetof(IszKindData, chunkSize));
    case kImageKindFlac:
      return LoadLE64(k + offsetof(FlacKindData, totalSamples)) *
             LoadLE32(k + offsetof(FlacKindData, channels)) *
             (LoadLE32(k + offsetof(FlacKindData, bitsPerSample)) / 8);
    case kImageKindMonkeysAudio:
      return std::uint64_t{LoadLE32(k + offsetof(ApeKindData, totalBlocks))} *
             LoadLE16(k + offsetof(ApeKindData, channels)) *
             (LoadLE16(k + offsetof(ApeKindData, bitsPerSample)) / 8u);
    case kImageKindWav: {
      // The samples, from where they start to the end of the file (the offset was checked).
      const std::uint64_t offset = WavDataOffset(k);
      return d.imageFile->size() > offset ? d.imageFile->size() - offset : 0;
    }
    default:
      return d.imageFile->size();
  }
}

bool CheckExtents(const DiscDescription& d, std::string* why) {
  const std::uint64_t limit = SourceLength(d);
  for (std::size_t i = 0; i < d.extents.size(); ++i) {
    const Extent& e = d.extents[i];
    const std::string at = "extent " + std::to_string(i) + ": ";
    if (e.sectorMode > kSectorModeMode2Form2) return Refuse(why, at + "unknown sectorMode");
    if ((e.rawParts & ~0x0Fu) != 0) return Refuse(why, at + "unknown rawParts bits");
    if (e.bytesPerSector != 0 && !IsStoredSectorSize(e.bytesPerSector)) {
      return Refuse(why, at + "bytesPerSector " + std::to_string(e.bytesPerSector));
    }
    if (e.firstSector >= e.endSector) return Refuse(why, at + "empty or reversed");
    if (e.endSector > d.sectorCount) return Refuse(why, at + "ends after the disc");
    const std::uint64_t bytes = std::uint64_t{e.endSector - e.firstSector} * e.bytesPerSector;
    if (e.bytesPerSector != 0 && !RangeInside(e.fileOffset, bytes, limit)) {
      return Refuse(why, at + "data outside the file (offset " + std::to_string(e.fileOffset) +
                             ", " + std::to_string(bytes) + " bytes, file " +
                             std::to_string(limit) + ")");
    }
  }
  // Loaders may append an extent out of order (a split first track), so order is checked
  // by position on the disc: no two extents may claim a sector.
  std::vector<std::size_t> order(d.extents.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&d](std::size_t a, std::size_t b) {
    return d.extents[a].firstSector < d.extents[b].firstSector;
  });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (d.extents[order[i]].firstSector < d.extents[order[i - 1]].endSector) {
      return Refuse(why, "extents " + std::to_string(order[i - 1]) + " and " +
                             std::to_string(order[i]) + " overlap");
    }
  }
  return true;
}

bool TakeChunkTable(MountSource& source, DiscDescription* d, std::string* why) {
  const std::uint8_t* k = d->kindData.data();
  const std::uint64_t address = LoadLE64(k + offsetof(IszKindData, chunkTable));
  const std::uint32_t count = LoadLE32(k + offsetof(IszKindData, chunkCount));
  const std::uint32_t chunkSize = LoadLE32(k + offsetof(IszKindData, chunkSize));
  const std::uint32_t largest = LoadLE32(k + offsetof(IszKindData, largestChunk));
  if (address == 0) return Refuse(why, "ISZ image without a chunkTable");
  if (count == 0 || count > kMaxChunks) return Refuse(why, "chunkCount " + std::to_string(count));
  if (chunkSize == 0 || chunkSize > kMaxChunkSize) {
    return Refuse(why, "chunkSize " + std::to_string(chunkSize));
  }
  if (largest > kMaxChunkSize) return Refuse(why, "largestChunk " + std::to_string(largest));
  std::vector<std::uint8_t> bytes(std::size_t{count} * sizeof(ChunkEntry));
  if (!source.ReadBlock(address, bytes.data(), bytes.size())) {
    return Refuse(why, "cannot read chunkTable: " + source.LastFailure());
  }
  d->chunks.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + std::size_t{i} * sizeof(ChunkEntry);
    ChunkEntry& entry = d->chunks[i];
    entry.lengthAndType = LoadLE32(p + offsetof(ChunkEntry, lengthAndType));
    entry.fileOffset = LoadLE64(p + offsetof(ChunkEntry, fileOffset));
    const std::uint32_t type = entry.lengthAndType & 3;
    const std::uint32_t length = entry.lengthAndType >> 2;
    const std::string at = "chunk " + std::to_string(i) + ": ";
    if (type == 0) continue;  // zeros, nothing stored
    if (length == 0 || length > largest) return Refuse(why, at + "stored length " + std::to_string(length));
    if (type == 1 && length > chunkSize) return Refuse(why, at + "stored chunk longer than chunkSize");
    if (!RangeInside(entry.fileOffset, length, d->imageFile->size())) {
      return Refuse(why, at + "data outside the file");
    }
  }
  return true;
}

bool TakeSeekPoints(MountSource& source, DiscDescription* d, std::string* why) {
  const bool flac = d->imageKind == kImageKindFlac;
  const std::uint8_t* k = d->kindData.data();
  const std::uint64_t address = LoadLE64(k + offsetof(FlacKindData, seekPoints));
  const std::uint32_t count = LoadLE32(k + offsetof(FlacKindData, seekPointCount));
  static_assert(offsetof(FlacKindData, seekPoints) == offsetof(ApeKindData, seekPoints));
  static_assert(offsetof(FlacKindData, seekPointCount) == offsetof(ApeKindData, seekPointCount));
  std::uint64_t totalSamples;
  std::uint32_t channels, bits;
  if (flac) {
    totalSamples = LoadLE64(k + offsetof(FlacKindData, totalSamples));
    channels = LoadLE32(k + offsetof(FlacKindData, channels));
    bits = LoadLE32(k + offsetof(FlacKindData, bitsPerSample));
    const std::uint32_t rate = LoadLE32(k + offsetof(FlacKindData, sampleRate));
    const std::uint32_t blockSize = LoadLE32(k + offsetof(FlacKindData, blockSize));
    if (rate == 0 || blockSize == 0 || blockSize > 65535) {
      return Refuse(why, "FLAC sampleRate or blockSize out of range");
    }
  } else {
    totalSamples = LoadLE32(k + offsetof(ApeKindData, totalBlocks));
    channels = LoadLE16(k + offsetof(ApeKindData, channels));
    bits = LoadLE16(k + offsetof(ApeKindData, bitsPerSample));
    if (LoadLE32(k + offsetof(ApeKindData, blocksPerFrame)) == 0) {
      return Refuse(why, "APE blocksPerFrame 0");
    }
    if (LoadLE32(k + offsetof(ApeKindData, firstFrameOffset)) > d->imageFile->size()) {
      return Refuse(why, "APE firstFrameOffset outside the file");
    }
  }
  if (channels == 0 || channels > 8 || bits == 0 || bits > 32 || bits % 8 != 0) {
    return Refuse(why, "audio format " + std::to_string(channels) + " channels, " +
                           std::to_string(bits) + " bits");
  }
  if (totalSamples > (std::uint64_t{1} << 40)) return Refuse(why, "sample count out of range");
  if (address == 0) return Refuse(why, "audio image without seekPoints");
  if (count == 0 || count > kMaxSeekPoints || (!flac && count < 2)) {
    return Refuse(why, "seekPointCount " + std::to_string(count));
  }
  std::vector<std::uint8_t> bytes(std::size_t{count} * sizeof(SeekPoint));
  if (!source.ReadBlock(address, bytes.data(), bytes.size())) {
    return Refuse(why, "cannot read seekPoints: " + source.LastFailure());
  }
  d->seekPoints.resize(count);
  // Offsets are cut to 32 bits, so they can be checked against the file only when it is
  // smaller than 4 GiB.
  const bool offsetsExact = d->imageFile->size() <= 0xFFFFFFFFu;
  for (std::uint32_t i = 0; i < count; ++i) {
    SeekPoint& point = d->seekPoints[i];
    point.firstSample = LoadLE32(bytes.data() + 8 * std::size_t{i});
    point.byteOffset = LoadLE32(bytes.data() + 8 * std::size_t{i} + 4);
    const std::string at = "seek point " + std::to_string(i) + ": ";
    if (point.firstSample > totalSamples) return Refuse(why, at + "after the last sample");
    if (offsetsExact && point.byteOffset > d->imageFile->size()) {
      return Refuse(why, at + "outside the file");
    }
    if (i > 0) {
      const SeekPoint& previous = d->seekPoints[i - 1];
      if (point.firstSample <= previous.firstSample ||
          (offsetsExact && point.byteOffset <= previous.byteOffset)) {
        return Refuse(why, at + "not after the one before");
      }
    }
  }
  return true;
}

}  // namespace

bool TakeMountDescription(const std::uint8_t* info, MountSource& source,
                          DiscDescription* description, std::string* why) {
  DiscDescription d;
  // imagePath: UTF-16LE, NUL-terminated within its 260 units, not empty.
  std::size_t pathUnits = 0;
  while (pathUnits < kImagePathUnits && LoadLE16(info + 2 * pathUnits) != 0) ++pathUnits;
  if (pathUnits == kImagePathUnits) return Refuse(why, "imagePath is not NUL-terminated");
  if (pathUnits == 0) return Refuse(why, "imagePath is empty");
  for (std::size_t i = 0; i < pathUnits; ++i) {
    d.imagePath.push_back(static_cast<char16_t>(LoadLE16(info + 2 * i)));
  }

  d.sectorSize = LoadLE16(info + offsetof(MountInfo, sectorSize));
  d.mediaType = info[offsetof(MountInfo, mediaType)];
  d.imageKind = info[offsetof(MountInfo, imageKind)];
  d.sessionCount = info[offsetof(MountInfo, sessionCount)];
  d.dataScrambled = info[offsetof(MountInfo, dataScrambled)];
  d.sectorCount = LoadLE32(info + offsetof(MountInfo, sectorCount));
  std::memcpy(d.kindData.data(), info + offsetof(MountInfo, kindData), kKindDataSize);
  const std::uint64_t imageHandle = LoadLE64(info + offsetof(MountInfo, imageFile));
  const std::uint64_t extentTable = LoadLE64(info + offsetof(MountInfo, extentTable));
  const std::uint64_t fullToc = LoadLE64(info + offsetof(MountInfo, fullToc));
  const std::uint64_t cdText = LoadLE64(info + offsetof(MountInfo, cdText));

  if (d.mediaType < kMediaTypeCd || d.mediaType > kMediaTypeBd) {
    return Refuse(why, "mediaType " + std::to_string(d.mediaType));
  }
  if (!IsKnownKind(d.imageKind)) return Refuse(why, "imageKind " + std::to_string(d.imageKind));
  if (d.sessionCount == 0 || d.sessionCount > kMaxSessions) {
    return Refuse(why, "sessionCount " + std::to_string(d.sessionCount));
  }
  if (d.dataScrambled > 1 || (d.dataScrambled != 0 && d.imageKind != kImageKindCloneCd)) {
    return Refuse(why, "dataScrambled " + std::to_string(d.dataScrambled));
  }
  if (d.sectorSize != 0 && !IsStoredSectorSize(d.sectorSize)) {
    return Refuse(why, "sectorSize " + std::to_string(d.sectorSize));
  }
  if (d.sectorCount == 0 || d.sectorCount > kMaxSectorCount) {
    return Refuse(why, "sectorCount " + std::to_string(d.sectorCount));
  }

  if (!TakeFile(source, imageHandle, "imageFile", &d.imageFile, why)) return false;
  if (d.imageKind == kImageKindCloneCd) {
    const std::uint64_t subchannel = LoadLE64(d.kindData.data() + offsetof(CloneCdKindData, subchannelFile));
    if (subchannel != 0 && !TakeFile(source, subchannel, "subchannelFile", &d.subchannelFile, why)) {
      return false;
    }
  }
  if (d.imageKind == kImageKindIsz && !TakeChunkTable(source, &d, why)) return false;
  if (d.imageKind == kImageKindWav && WavDataOffset(d.kindData.data()) > d.imageFile->size()) {
    return Refuse(why, "WAV dataOffset " + std::to_string(WavDataOffset(d.kindData.data())) +
                           " outside the file (" + std::to_string(d.imageFile->size()) + " bytes)");
  }
  if ((d.imageKind == kImageKindFlac || d.imageKind == kImageKindMonkeysAudio) &&
      !TakeSeekPoints(source, &d, why)) {
    return false;
  }

  if (extentTable != 0) {
    std::uint8_t head[sizeof(ExtentTable)];
    if (!source.ReadBlock(extentTable, head, sizeof(head))) {
      return Refuse(why, "cannot read extentTable: " + source.LastFailure());
    }
    const std::uint16_t count = LoadLE16(head);
    if (count == 0 || count > kMaxExtents) return Refuse(why, "extent count " + std::to_string(count));
    std::vector<std::uint8_t> bytes(sizeof(ExtentTable) + std::size_t{count} * sizeof(Extent));
    if (!source.ReadBlock(extentTable, bytes.data(), bytes.size())) {
      return Refuse(why, "cannot read extentTable: " + source.LastFailure());
    }
    d.hasExtentTable = true;
    for (std::uint16_t i = 0; i < count; ++i) {
      d.extents.push_back(LoadExtent(bytes.data() + sizeof(ExtentTable) + std::size_t{i} * sizeof(Extent)));
    }
    if (!CheckExtents(d, why)) return false;
  } else {
    // One data track from sector 0: 2048-byte blocks of a plain image, raw sectors where
    // the loader said so, 2352-byte frames of audio.
    const bool audio = d.imageKind == kImageKindFlac || d.imageKind == kImageKindMonkeysAudio ||
                       d.imageKind == kImageKindWav;
    const std::uint32_t unit = audio ? kRawSectorBytes : (d.sectorSize != 0 ? d.sectorSize : ecma130::kUserDataBytes);
    if (!RangeInside(0, std::uint64_t{d.sectorCount} * unit, SourceLength(d))) {
      return Refuse(why, "sectorCount " + std::to_string(d.sectorCount) + " of " +
                             std::to_string(unit) + " bytes is more than the image holds");
    }
  }

  if (fullToc != 0) {
    if (!TakeMmcBlock(source, fullToc, kTocDescriptorBytes, "fullToc", &d.fullToc, why)) return false;
    if (d.fullToc[2] > d.fullToc[3]) return Refuse(why, "fullToc first session after the last");
  }
  if (cdText != 0 && !TakeMmcBlock(source, cdText, kCdTextPackBytes, "cdText", &d.cdText, why)) {
    return false;
  }
  *description = std::move(d);
  return true;
}

}  // namespace nimbrova::adapterd
