/*
 * Turns a client's MountInfo into a DiscDescription the adapter owns outright: the fixed fields
 * are parsed and range-checked first, then the files are taken, then the kind-specific tables,
 * then the extent table, and last the TOC and CD-TEXT blocks. Every block and handle the MountInfo
 * points at is fetched through MountSource, and each fetched value is checked against the others;
 * extents, for example, are measured against the lengths of the files and streams already taken.
 * All work goes into a local DiscDescription that is moved out only at the very end. A refusal
 * anywhere therefore drops everything taken so far, and it leaves a single reason in *why.
 */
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

// Stores the reason and returns false, so that every check can end with a single `return
// Refuse(...)` statement.
bool Refuse(std::string* why, std::string text) {
  *why = std::move(text);
  return false;
}

// The four stored sector sizes that an image may use. The caller handles zero separately, because
// zero means "not stored" (for an extent) or "unspecified" (for the MountInfo).
bool IsStoredSectorSize(std::uint32_t bytes) {
  return bytes == ecma130::kUserDataBytes || bytes == ecma130::kMode2FormlessBytes ||
         bytes == ecma130::kRawSectorBytes || bytes == ecma130::kRawWithSubchannelBytes;
}

// Accepts only the image kinds listed here; any other byte value, such as 2, is refused by
// TakeMountDescription as "imageKind N".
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
    case kImageKindMultiFile:
      return true;
    default:
      return false;
  }
}

// The kinds of file a disc of imageKind 10 may be laid over.
bool IsStreamKind(std::uint8_t kind) {
  // These are the only kinds whose length StreamLength can compute from one file and its kindData;
  // ISZ needs a chunk table, and a multi-file image cannot nest.
  return kind == kImageKindSingleFile || kind == kImageKindFlac || kind == kImageKindMonkeysAudio ||
         kind == kImageKindWav;
}

// begin + length <= limit, without overflow.
bool RangeInside(std::uint64_t begin, std::uint64_t length, std::uint64_t limit) {
  // The test on begin comes first, so limit - begin cannot wrap. For an offset of 2^64-11, begin >
  // limit fails at once, whereas a plain begin + length would wrap to a small number and pass.
  return begin <= limit && length <= limit - begin;
}

// Checks the handle, duplicates it through the source, and keeps the new descriptor only if it
// names a regular file or a block device. On failure *file is left unchanged, and the HeldFile
// created here is dropped when the function returns.
bool TakeFile(MountSource& source, std::uint64_t handle, const char* name,
              std::unique_ptr<DiscFile>* file, std::string* why) {
  // A handle has to fit in an int before it can become a descriptor; ~0 is refused here with its
  // full decimal value, as the test expects.
  if (handle > static_cast<std::uint64_t>(INT_MAX)) {
    return Refuse(why, std::string(name) + " is not a handle (" + std::to_string(handle) + ")");
  }
  // The returned descriptor is new and belongs to this process, so it stays valid even if the
  // client closes or reuses its own handle.
  const int fd = source.TakeFile(handle);
  if (fd < 0) return Refuse(why, std::string("cannot take ") + name + ": " + source.LastFailure());
  auto held = std::make_unique<HeldFile>(fd);
  // A pipe, socket or directory has no fixed size, and every later range check depends on size().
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
  // The first read fetches only the 2-byte length, so that the full size is known before the
  // buffer is allocated.
  std::uint8_t length[2];
  if (!source.ReadBlock(address, length, sizeof(length))) {
    return Refuse(why, std::string("cannot read ") + name + ": " + source.LastFailure());
  }
  // The length excludes its own two bytes. A block of 5 TOC descriptors has a length of 57, so
  // total = 59, and 59 minus the 2 length and 2 header bytes leaves 55 = 5 × 11.
  const std::size_t total = std::size_t{LoadBE16(length)} + 2;
  // A total smaller than the header would make the subtraction wrap, so that test must come before
  // the modulo.
  if (total < kTocHeaderBytes || (total - kTocHeaderBytes) % recordBytes != 0) {
    return Refuse(why, std::string(name) + " length " + std::to_string(total - 2) +
                           " is not a header and whole " + std::to_string(recordBytes) +
                           "-byte records");
  }
  // The whole block, header included, is read again from the same address; the length bytes are
  // read twice.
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

// Each field is read from its declared offset within Extent as little-endian. Struct padding and
// host byte order therefore never affect what is parsed from the client's bytes.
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

// The bytes of one file's stream: the decoded PCM of a compressed audio file, the samples
// of a WAV file, or the file itself.
std::uint64_t StreamLength(std::uint8_t kind, const std::uint8_t* k, const DiscFile& file) {
  // The length of the byte stream that an extent's fileOffset indexes into: decoded PCM for
  // compressed audio, not the size of the compressed file.
  switch (kind) {
    // This is samples × channels × bytes per sample. For example, 5880 × 2 × (16/8) = 23520 bytes,
    // which is exactly ten 2352-byte sectors.
    case kImageKindFlac:
      return LoadLE64(k + offsetof(FlacKindData, totalSamples)) *
             LoadLE32(k + offsetof(FlacKindData, channels)) *
             (LoadLE32(k + offsetof(FlacKindData, bitsPerSample)) / 8);
    // totalBlocks is widened to 64 bits before it is multiplied, so the product cannot wrap in 32
    // bits.
    case kImageKindMonkeysAudio:
      return std::uint64_t{LoadLE32(k + offsetof(ApeKindData, totalBlocks))} *
             LoadLE16(k + offsetof(ApeKindData, channels)) *
             (LoadLE16(k + offsetof(ApeKindData, bitsPerSample)) / 8u);
    case kImageKindWav: {
      // The samples, from where they start to the end of the file (the offset was checked).
      const std::uint64_t offset = WavDataOffset(k);
      // A dataOffset beyond the end of the file gives an empty stream rather than a wrapped-around
      // length.
      return file.size() > offset ? file.size() - offset : 0;
    }
    default:
      // Plain images and CloneCD, media descriptor and NRG images are addressed as raw file bytes.
      return file.size();
  }
}

// The bytes a sector's data may come from, by Extent::source: the one stream of a
// single-file image (for ISZ the uncompressed chunks), or each file's of imageKind 10.
std::vector<std::uint64_t> SourceLengths(const DiscDescription& d) {
  // The result is indexed by Extent::source. A single-file image yields exactly one entry, so
  // source 0 is its only valid index.
  std::vector<std::uint64_t> lengths;
  // SourceFile(i) resolves source 0 to imageFile, so both the multi-file and single-file paths
  // measure the same file for source 0.
  if (d.imageKind == kImageKindMultiFile) {
    for (std::size_t i = 0; i < d.sources.size(); ++i) {
      lengths.push_back(StreamLength(d.sources[i].kind, d.sources[i].kindData.data(), *d.SourceFile(i)));
    }
  } else if (d.imageKind == kImageKindIsz) {
    const std::uint8_t* k = d.kindData.data();
    // An ISZ image is addressed in uncompressed bytes. Two 64 KiB chunks give 131072 bytes, which
    // is exactly 64 sectors of 2048 bytes.
    lengths.push_back(std::uint64_t{LoadLE32(k + offsetof(IszKindData, chunkCount))} *
                      LoadLE32(k + offsetof(IszKindData, chunkSize)));
  } else {
    lengths.push_back(StreamLength(d.imageKind, d.kindData.data(), *d.imageFile));
  }
  return lengths;
}

// First checks each extent on its own, against the disc and its source's length, and then checks
// that no two extents share a sector. It needs the files and the ISZ or seek data to be taken
// already, because SourceLengths reads them.
bool CheckExtents(const DiscDescription& d, std::string* why) {
  // The lengths are computed once, before the loop, so each extent is only compared against a
  // cached limit.
  const std::vector<std::uint64_t> limits = SourceLengths(d);
  const bool multiFile = d.imageKind == kImageKindMultiFile;
  for (std::size_t i = 0; i < d.extents.size(); ++i) {
    const Extent& e = d.extents[i];
    const std::string at = "extent " + std::to_string(i) + ": ";
    // Gaps too: the source an extent names must exist (a single-file image has source 0).
    if (e.source >= limits.size()) {
      return Refuse(why, at + "source " + std::to_string(e.source) + ", the image has " +
                             std::to_string(limits.size()) + (limits.size() == 1 ? " file" : " files"));
    }
    // After the check above, e.source is a valid index into limits.
    const std::uint64_t limit = limits[e.source];
    // Mode values run from 0 up to Mode2Form2; anything larger, such as 6, is refused.
    if (e.sectorMode > kSectorModeMode2Form2) return Refuse(why, at + "unknown sectorMode");
    // Only the low four bits of rawParts carry meaning; any other bit is refused.
    if ((e.rawParts & ~0x0Fu) != 0) return Refuse(why, at + "unknown rawParts bits");
    // A bytesPerSector of 0 marks a gap: its sectors are on the disc but not stored in any file.
    if (e.bytesPerSector != 0 && !IsStoredSectorSize(e.bytesPerSector)) {
      return Refuse(why, at + "bytesPerSector " + std::to_string(e.bytesPerSector));
    }
    // Sectors are half-open ranges [firstSector, endSector), so first == end would hold no sectors
    // at all.
    if (e.firstSector >= e.endSector) return Refuse(why, at + "empty or reversed");
    if (e.endSector > d.sectorCount) return Refuse(why, at + "ends after the disc");
    // The product is taken in 64 bits, because up to 2^32 sectors times 2448 bytes does not fit in
    // 32 bits.
    const std::uint64_t bytes = std::uint64_t{e.endSector - e.firstSector} * e.bytesPerSector;
    // For example, an extent of sectors [210, 250) at offset 143472 needs 40 × 2352 = 94080 bytes,
    // which would end at 237552, past a file of 235200 bytes.
    if (e.bytesPerSector != 0 && !RangeInside(e.fileOffset, bytes, limit)) {
      return Refuse(why, at + "data outside the file" +
                             (multiFile ? " of source " + std::to_string(e.source) : std::string()) +
                             " (offset " + std::to_string(e.fileOffset) +
                             ", " + std::to_string(bytes) + " bytes, file " +
                             std::to_string(limit) + ")");
    }
  }
  // Loaders may append an extent out of order (a split first track), so order is checked
  // by position on the disc: no two extents may claim a sector.
  std::vector<std::size_t> order(d.extents.size());
  // The sort is done on indices, not on copies of the extents, so the error message can give each
  // extent's position in the client's table.
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting by firstSector alone is enough, because the check that follows compares only
  // neighbours in this order.
  std::sort(order.begin(), order.end(), [&d](std::size_t a, std::size_t b) {
    return d.extents[a].firstSector < d.extents[b].firstSector;
  });
  // In sorted order, an overlap always shows up between adjacent entries. For example, [0, 215)
  // followed by [210, 250) is refused because 210 < 215.
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Gaps count as well; an unstored pregap may not share a sector with a stored run.
    if (d.extents[order[i]].firstSector < d.extents[order[i - 1]].endSector) {
      return Refuse(why, "extents " + std::to_string(order[i - 1]) + " and " +
                             std::to_string(order[i]) + " overlap");
    }
  }
  return true;
}

// Reads the ISZ chunk table and checks each entry's type, its stored length and the file range it
// points to. TakeMountDescription calls this after imageFile has been taken, because the ranges
// are checked against its size.
bool TakeChunkTable(MountSource& source, DiscDescription* d, std::string* why) {
  const std::uint8_t* k = d->kindData.data();
  const std::uint64_t address = LoadLE64(k + offsetof(IszKindData, chunkTable));
  const std::uint32_t count = LoadLE32(k + offsetof(IszKindData, chunkCount));
  const std::uint32_t chunkSize = LoadLE32(k + offsetof(IszKindData, chunkSize));
  const std::uint32_t largest = LoadLE32(k + offsetof(IszKindData, largestChunk));
  // All four header values are checked before the table is read, so the read size is bounded by
  // count × sizeof(ChunkEntry).
  if (address == 0) return Refuse(why, "ISZ image without a chunkTable");
  if (count == 0 || count > kMaxChunks) return Refuse(why, "chunkCount " + std::to_string(count));
  if (chunkSize == 0 || chunkSize > kMaxChunkSize) {
    return Refuse(why, "chunkSize " + std::to_string(chunkSize));
  }
  if (largest > kMaxChunkSize) return Refuse(why, "largestChunk " + std::to_string(largest));
  // count is at most kMaxChunks, so this multiplication in size_t cannot overflow.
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
    // The low two bits hold the type and the upper 30 bits hold the stored length. For example,
    // 1000 << 2 | 2 decodes as type 2, length 1000.
    const std::uint32_t type = entry.lengthAndType & 3;
    const std::uint32_t length = entry.lengthAndType >> 2;
    const std::string at = "chunk " + std::to_string(i) + ": ";
    // A type-0 chunk has no stored bytes, so its length and offset are left unchecked.
    if (type == 0) continue;  // zeros, nothing stored
    // Every stored chunk, of any nonzero type, must fit within largestChunk.
    if (length == 0 || length > largest) return Refuse(why, at + "stored length " + std::to_string(length));
    // Type 1 is additionally capped at chunkSize, since its stored bytes cannot be longer than a
    // whole chunk.
    if (type == 1 && length > chunkSize) return Refuse(why, at + "stored chunk longer than chunkSize");
    // For example, an offset of 235200 - 999 with a length of 1000 ends one byte past a
    // 235200-byte file.
    if (!RangeInside(entry.fileOffset, length, d->imageFile->size())) {
      return Refuse(why, at + "data outside the file");
    }
  }
  return true;
}

// The seek points of a FLAC or Monkey's Audio file (kind), checked against its kindData k
// and the file.
bool TakeSeekPoints(MountSource& source, std::uint8_t kind, const std::uint8_t* k, const DiscFile& file,
                    std::vector<SeekPoint>* points, std::string* why) {
  // FLAC and APE kindData place their seek table address and count at the same offsets, as the
  // static_asserts below confirm, so only the format fields need a branch.
  const bool flac = kind == kImageKindFlac;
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
    // FLAC block sizes are limited to 65535 here; a zero rate or zero block size is refused.
    if (rate == 0 || blockSize == 0 || blockSize > 65535) {
      return Refuse(why, "FLAC sampleRate or blockSize out of range");
    }
  } else {
    // For APE, totalBlocks stands in for the sample count, just as StreamLength uses it.
    totalSamples = LoadLE32(k + offsetof(ApeKindData, totalBlocks));
    channels = LoadLE16(k + offsetof(ApeKindData, channels));
    bits = LoadLE16(k + offsetof(ApeKindData, bitsPerSample));
    const std::uint32_t blocksPerFrame = LoadLE32(k + offsetof(ApeKindData, blocksPerFrame));
    if (blocksPerFrame == 0 || blocksPerFrame > kMaxApeBlocksPerFrame) {
      return Refuse(why, "APE blocksPerFrame " + std::to_string(blocksPerFrame) + " out of range");
    }
    // The first frame has to start inside the file.
    if (LoadLE32(k + offsetof(ApeKindData, firstFrameOffset)) > file.size()) {
      return Refuse(why, "APE firstFrameOffset outside the file");
    }
  }
  // The format must use whole bytes per sample, 8 to 32 bits, and 1 to 8 channels. This keeps
  // StreamLength's integer division exact.
  if (channels == 0 || channels > 8 || bits == 0 || bits > 32 || bits % 8 != 0) {
    return Refuse(why, "audio format " + std::to_string(channels) + " channels, " +
                           std::to_string(bits) + " bits");
  }
  // Capping at 2^40 samples keeps samples × 8 channels × 4 bytes far below 2^64 in StreamLength.
  if (totalSamples > (std::uint64_t{1} << 40)) return Refuse(why, "sample count out of range");
  if (address == 0) return Refuse(why, "audio image without seekPoints");
  // APE needs at least two points, a start and an end; FLAC accepts a single point.
  if (count == 0 || count > kMaxSeekPoints || (!flac && count < 2)) {
    return Refuse(why, "seekPointCount " + std::to_string(count));
  }
  std::vector<std::uint8_t> bytes(std::size_t{count} * sizeof(SeekPoint));
  if (!source.ReadBlock(address, bytes.data(), bytes.size())) {
    return Refuse(why, "cannot read seekPoints: " + source.LastFailure());
  }
  points->resize(count);
  // Offsets are cut to 32 bits, so they can be checked against the file only when it is
  // smaller than 4 GiB.
  const bool offsetsExact = file.size() <= 0xFFFFFFFFu;
  for (std::uint32_t i = 0; i < count; ++i) {
    SeekPoint& point = (*points)[i];
    // Each point is 8 bytes on the client side, a 32-bit firstSample followed by a 32-bit
    // byteOffset.
    point.firstSample = LoadLE32(bytes.data() + 8 * std::size_t{i});
    point.byteOffset = LoadLE32(bytes.data() + 8 * std::size_t{i} + 4);
    const std::string at = "seek point " + std::to_string(i) + ": ";
    // firstSample may equal totalSamples, which allows a closing entry that marks the end of the
    // stream.
    if (point.firstSample > totalSamples) return Refuse(why, at + "after the last sample");
    // For files of 4 GiB or more, byteOffset holds only the low 32 bits, so it is neither bounded
    // nor ordered against the file.
    if (offsetsExact && point.byteOffset > file.size()) {
      return Refuse(why, at + "outside the file");
    }
    // Both sample numbers and byte offsets must strictly increase; two equal firstSample values
    // are refused.
    if (i > 0) {
      const SeekPoint& previous = (*points)[i - 1];
      if (point.firstSample <= previous.firstSample ||
          (offsetsExact && point.byteOffset <= previous.byteOffset)) {
        return Refuse(why, at + "not after the one before");
      }
    }
  }
  return true;
}

// What a file of one of the stream kinds brings besides its bytes, taken and checked alike
// for a single-file mount and for each file of imageKind 10: where a WAV file's samples
// start, the seek points of a FLAC or Monkey's Audio file.
bool TakeStreamData(MountSource& source, std::uint8_t kind, const std::uint8_t* kindData, const DiscFile& file,
                    std::vector<SeekPoint>* points, std::string* why) {
  // A WAV source has no table to read; only its dataOffset is checked. An offset equal to the file
  // size is accepted and gives an empty stream.
  if (kind == kImageKindWav && WavDataOffset(kindData) > file.size()) {
    return Refuse(why, "WAV dataOffset " + std::to_string(WavDataOffset(kindData)) + " outside the file (" +
                           std::to_string(file.size()) + " bytes)");
  }
  // Only the two compressed kinds carry seek points. Other kinds leave *points empty and are
  // accepted.
  if (kind == kImageKindFlac || kind == kImageKindMonkeysAudio) {
    return TakeSeekPoints(source, kind, kindData, file, points, why);
  }
  return true;
}

// The source table of imageKind 10: source 0 reads imageFile, every other one its own
// file, taken as imageFile is; each file is checked as a single-file mount of its kind.
// The entries are checked before any file or seek point is taken.
bool TakeSources(MountSource& source, DiscDescription* d, std::string* why) {
  // Two passes are made. The first parses and validates every entry, and adds up their seek-point
  // counts. The second takes the files and seek tables. A bad entry is therefore refused before
  // any descriptor is opened.
  const std::uint8_t* k = d->kindData.data();
  const std::uint64_t address = LoadLE64(k + offsetof(MultiFileKindData, sourceTable));
  const std::uint32_t count = LoadLE32(k + offsetof(MultiFileKindData, sourceCount));
  if (address == 0) return Refuse(why, "several-file image without a sourceTable");
  if (count == 0 || count > kMaxSources) return Refuse(why, "sourceCount " + std::to_string(count));
  std::vector<std::uint8_t> bytes(std::size_t{count} * sizeof(SourceEntry));
  if (!source.ReadBlock(address, bytes.data(), bytes.size())) {
    return Refuse(why, "cannot read sourceTable: " + source.LastFailure());
  }
  d->sources.resize(count);
  // The handles are kept aside because DiscSource stores the taken file, not the client's handle.
  std::vector<std::uint64_t> handles(count);
  // One file's bound on seek points holds for the disc: a file per track needs far fewer.
  std::uint64_t seekPoints = 0;
  // The header values were bounded above, so count × sizeof(SourceEntry) is at most kMaxSources
  // entries.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + std::size_t{i} * sizeof(SourceEntry);
    DiscSource& entry = d->sources[i];
    entry.kind = p[offsetof(SourceEntry, kind)];
    std::memcpy(entry.kindData.data(), p + offsetof(SourceEntry, kindData), kKindDataSize);
    handles[i] = LoadLE64(p + offsetof(SourceEntry, file));
    const std::string at = "source " + std::to_string(i) + ": ";
    // Only the four stream kinds are accepted here; ISZ (kind 6) and multi-file (kind 10) are
    // refused.
    if (!IsStreamKind(entry.kind)) return Refuse(why, at + "kind " + std::to_string(entry.kind));
    const std::uint8_t* reserved = p + offsetof(SourceEntry, reserved);
    if (std::any_of(reserved, reserved + sizeof(SourceEntry::reserved), [](std::uint8_t b) { return b != 0; })) {
      return Refuse(why, at + "reserved bytes not zero");
    }
    // Source 0 always reads imageFile, so it must not name a handle of its own.
    if (i == 0 && handles[i] != 0) return Refuse(why, at + "a file of its own (its file is imageFile)");
    if (i != 0 && handles[i] == 0) return Refuse(why, at + "no file");
    // This sum is taken from the declared counts, before any seek table is read. Two FLAC entries
    // declaring 2 and 4194303 points add up to 4194305 and are refused as a whole.
    if (entry.kind == kImageKindFlac || entry.kind == kImageKindMonkeysAudio) {
      static_assert(offsetof(FlacKindData, seekPointCount) == offsetof(ApeKindData, seekPointCount));
      seekPoints += LoadLE32(entry.kindData.data() + offsetof(FlacKindData, seekPointCount));
    }
  }
  if (seekPoints > kMaxSeekPoints) {
    return Refuse(why, "seek points of all files together " + std::to_string(seekPoints) + ", more than " +
                           std::to_string(kMaxSeekPoints));
  }
  // This second pass takes files in index order. A failure at source i leaves sources 1 to i-1
  // held in *d, and they are released when the caller drops d.
  for (std::uint32_t i = 0; i < count; ++i) {
    DiscSource& entry = d->sources[i];
    // The temporary name string lives until the end of this full expression, which covers the
    // whole TakeFile call.
    if (i != 0 && !TakeFile(source, handles[i], ("the file of source " + std::to_string(i)).c_str(), &entry.file, why)) {
      return false;
    }
    // The inner reason is collected separately so that it can be prefixed with the source's index.
    std::string fault;
    if (!TakeStreamData(source, entry.kind, entry.kindData.data(), *d->SourceFile(i), &entry.seekPoints, &fault)) {
      return Refuse(why, "source " + std::to_string(i) + ": " + fault);
    }
  }
  return true;
}

}  // namespace

// The steps run in a fixed order: fixed fields, then files, then kind tables, then extents, then
// TOC and CD-TEXT. Each later step relies on the sizes or tables taken by the earlier ones.
bool TakeMountDescription(const std::uint8_t* info, MountSource& source,
                          DiscDescription* description, std::string* why) {
  // Everything is built in this local and moved into *description only after every check has
  // passed. Every early return drops it together with the files it holds.
  DiscDescription d;
  // imagePath: UTF-16LE, NUL-terminated within its 260 units, not empty.
  std::size_t pathUnits = 0;
  while (pathUnits < kImagePathUnits && LoadLE16(info + 2 * pathUnits) != 0) ++pathUnits;
  // If all 260 units are nonzero, the path has no terminator inside its field.
  if (pathUnits == kImagePathUnits) return Refuse(why, "imagePath is not NUL-terminated");
  if (pathUnits == 0) return Refuse(why, "imagePath is empty");
  for (std::size_t i = 0; i < pathUnits; ++i) {
    d.imagePath.push_back(static_cast<char16_t>(LoadLE16(info + 2 * i)));
  }

  // Each fixed field is read from its own offset in MountInfo, little-endian, and none of them
  // relies on struct layout.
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

  // mediaType has to lie within the CD-to-BD range; for example, 5 is refused.
  if (d.mediaType < kMediaTypeCd || d.mediaType > kMediaTypeBd) {
    return Refuse(why, "mediaType " + std::to_string(d.mediaType));
  }
  if (!IsKnownKind(d.imageKind)) return Refuse(why, "imageKind " + std::to_string(d.imageKind));
  if (d.sessionCount == 0 || d.sessionCount > kMaxSessions) {
    return Refuse(why, "sessionCount " + std::to_string(d.sessionCount));
  }
  // Scrambled data is allowed only for CloneCD, and the flag can only be 0 or 1.
  if (d.dataScrambled > 1 || (d.dataScrambled != 0 && d.imageKind != kImageKindCloneCd)) {
    return Refuse(why, "dataScrambled " + std::to_string(d.dataScrambled));
  }
  // sectorSize 0 means "unspecified"; the no-extent-table path below then falls back to 2048.
  if (d.sectorSize != 0 && !IsStoredSectorSize(d.sectorSize)) {
    return Refuse(why, "sectorSize " + std::to_string(d.sectorSize));
  }
  // sectorCount is capped at kMaxDiscSectors, and a disc of zero sectors is refused.
  if (d.sectorCount == 0 || d.sectorCount > kMaxSectorCount) {
    return Refuse(why, "sectorCount " + std::to_string(d.sectorCount));
  }
  // The extents say which file each run lies in.
  if (d.imageKind == kImageKindMultiFile && extentTable == 0) {
    return Refuse(why, "several-file image without an extentTable");
  }

  // imageFile is taken before the kind-specific tables, because chunk ranges and seek offsets are
  // checked against its size.
  if (!TakeFile(source, imageHandle, "imageFile", &d.imageFile, why)) return false;
  // CloneCD's subchannel file is optional; a handle of 0 means there is none.
  if (d.imageKind == kImageKindCloneCd) {
    const std::uint64_t subchannel = LoadLE64(d.kindData.data() + offsetof(CloneCdKindData, subchannelFile));
    if (subchannel != 0 && !TakeFile(source, subchannel, "subchannelFile", &d.subchannelFile, why)) {
      return false;
    }
  }
  // The chunk table has to be taken before the extents, because SourceLengths derives an ISZ
  // image's length from it.
  if (d.imageKind == kImageKindIsz && !TakeChunkTable(source, &d, why)) return false;
  if (d.imageKind == kImageKindMultiFile) {
    if (!TakeSources(source, &d, why)) return false;
  } else if (!TakeStreamData(source, d.imageKind, d.kindData.data(), *d.imageFile, &d.seekPoints, why)) {
    return false;
  }

  // The extent table is read twice: first its header, to learn the count, and then header plus
  // records in a single read.
  if (extentTable != 0) {
    std::uint8_t head[sizeof(ExtentTable)];
    if (!source.ReadBlock(extentTable, head, sizeof(head))) {
      return Refuse(why, "cannot read extentTable: " + source.LastFailure());
    }
    // The loop below uses this count from the first read, so the header bytes that the second read
    // returns are never parsed.
    const std::uint16_t count = LoadLE16(head);
    if (count == 0 || count > kMaxExtents) return Refuse(why, "extent count " + std::to_string(count));
    // count is a u16 and at most kMaxExtents, so this buffer cannot grow without bound.
    std::vector<std::uint8_t> bytes(sizeof(ExtentTable) + std::size_t{count} * sizeof(Extent));
    if (!source.ReadBlock(extentTable, bytes.data(), bytes.size())) {
      return Refuse(why, "cannot read extentTable: " + source.LastFailure());
    }
    // hasExtentTable is set here, once the table has been read; d is only kept if CheckExtents
    // also passes.
    d.hasExtentTable = true;
    for (std::uint16_t i = 0; i < count; ++i) {
      d.extents.push_back(LoadExtent(bytes.data() + sizeof(ExtentTable) + std::size_t{i} * sizeof(Extent)));
    }
    // CheckExtents runs only after every source has been taken, since it measures each extent
    // against SourceLengths(d).
    if (!CheckExtents(d, why)) return false;
  } else {
    // One data track from sector 0: 2048-byte blocks of a plain image, raw sectors where
    // the loader said so, 2352-byte frames of audio.
    const bool audio = d.imageKind == kImageKindFlac || d.imageKind == kImageKindMonkeysAudio ||
                       d.imageKind == kImageKindWav;
    // Audio always uses 2352-byte frames; otherwise the declared sectorSize is used, or 2048 when
    // it is 0. For example, with no sectorSize a 235200-byte file holds 114 sectors, because 115 ×
    // 2048 = 235520 is too large.
    const std::uint32_t unit = audio ? kRawSectorBytes : (d.sectorSize != 0 ? d.sectorSize : ecma130::kUserDataBytes);
    // front() is the single stream of a non-multi-file image; a multi-file image always has an
    // extent table and never reaches this branch.
    if (!RangeInside(0, std::uint64_t{d.sectorCount} * unit, SourceLengths(d).front())) {
      return Refuse(why, "sectorCount " + std::to_string(d.sectorCount) + " of " +
                             std::to_string(unit) + " bytes is more than the image holds");
    }
  }

  // The TOC and CD-TEXT come last; both are optional and both are kept as validated copies.
  if (fullToc != 0) {
    if (!TakeMmcBlock(source, fullToc, kTocDescriptorBytes, "fullToc", &d.fullToc, why)) return false;
    // Byte 2 is the first session number and byte 3 is the last; the first may not come after the
    // last.
    if (d.fullToc[2] > d.fullToc[3]) return Refuse(why, "fullToc first session after the last");
  }
  // CD-TEXT is read in 18-byte packs with the same length-prefixed layout as the TOC.
  if (cdText != 0 && !TakeMmcBlock(source, cdText, kCdTextPackBytes, "cdText", &d.cdText, why)) {
    return false;
  }
  *description = std::move(d);
  return true;
}

}  // namespace nimbrova::adapterd
