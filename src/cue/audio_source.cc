#include "cue/audio_source.h"

#include "common/bytes.h"
#include "common/messages.h"
#include "cue/flac_scan.h"
#include "cue/seek_cache.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace nimbrova {

namespace {

constexpr std::uint32_t kRecognitionBytes = 44;

constexpr std::uint32_t TagOf(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::uint32_t{a} | (std::uint32_t{b} << 8) | (std::uint32_t{c} << 16) | (std::uint32_t{d} << 24);
}

constexpr std::uint32_t kTagRiff = TagOf('R', 'I', 'F', 'F');
constexpr std::uint32_t kTagWave = TagOf('W', 'A', 'V', 'E');
constexpr std::uint32_t kTagFormat = TagOf('f', 'm', 't', ' ');
constexpr std::uint32_t kTagData = TagOf('d', 'a', 't', 'a');
constexpr std::uint32_t kTagFlac = TagOf('f', 'L', 'a', 'C');
constexpr std::uint32_t kTagMonkeysAudio = TagOf('M', 'A', 'C', ' ');
// Formats only the other edition reads.
constexpr std::uint32_t kTagWavPack = TagOf('w', 'v', 'p', 'k');
constexpr std::uint32_t kTagTrueAudio = TagOf('T', 'T', 'A', '1');
constexpr std::uint32_t kTagOtherEdition = TagOf(0x4D, 0x5A, 0x50, 0x00);

constexpr std::uint32_t kCdChannels = 2;
constexpr std::uint32_t kCdSampleRate = 44100;
constexpr std::uint32_t kCdBitsPerSample = 16;
constexpr std::uint16_t kWaveFormatPcm = 1;

// RIFF WAVE: "RIFF", the size of what follows, "WAVE", then chunks of an 8-byte header
// (tag, size of the body) and a body padded to an even length. "fmt " describes the
// samples, "data" holds them; LIST, fact, JUNK and the like are skipped.
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kWavFormTypeOffset = 8;
constexpr std::uint64_t kRiffHeaderBytes = 12;
constexpr std::uint64_t kChunkHeaderBytes = 8;
// Enough for any writer's metadata chunks; a file of more is not walked to its end.
constexpr int kMaxWavChunks = 256;

// WAVEFORMATEX, and the WAVEFORMATEXTENSIBLE that extends it (offsets in the "fmt " body).
constexpr std::size_t kFormatTagOffset = 0;
constexpr std::size_t kFormatChannelsOffset = 2;
constexpr std::size_t kFormatSampleRateOffset = 4;
constexpr std::size_t kFormatBitsOffset = 14;
constexpr std::size_t kFormatSubFormatOffset = 24;
constexpr std::uint32_t kFormatBytes = 16;
constexpr std::uint32_t kExtensibleFormatBytes = 40;
constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
// The sub-format GUID of an extensible file is a format tag in the first four bytes of
// KSDATAFORMAT_SUBTYPE_*: xxxxxxxx-0000-0010-8000-00aa00389b71.
constexpr std::uint8_t kSubFormatGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

int UnknownFormat(char16_t* errorText, std::uint32_t tag) {
  FormatWide(errorText, kErrorTextUnits, u"Unknown format, tag=%08X", tag);
  return kLoaderBadImage;
}

struct WavLayout {
  bool hasFormat = false;
  std::uint16_t formatTag = 0;  // of the sub-format for an extensible file
  std::uint32_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t bitsPerSample = 0;
  bool hasData = false;
  std::uint64_t dataOffset = 0;
  std::uint64_t dataBytes = 0;  // cut to what the file holds
};

bool ReadAt(os::Handle file, std::uint64_t offset, void* buffer, std::uint32_t length) {
  std::uint32_t read = 0;
  return os::SetFilePointerEx(file, static_cast<std::int64_t>(offset), nullptr, os::kFileBegin) &&
         os::ReadFile(file, buffer, length, &read) && read == length;
}

void ParseFormat(const std::uint8_t* body, std::uint32_t bodyBytes, WavLayout* layout) {
  layout->hasFormat = true;
  layout->formatTag = LoadLE16(body + kFormatTagOffset);
  layout->channels = LoadLE16(body + kFormatChannelsOffset);
  layout->sampleRate = LoadLE32(body + kFormatSampleRateOffset);
  layout->bitsPerSample = LoadLE16(body + kFormatBitsOffset);
  if (layout->formatTag != kWaveFormatExtensible || bodyBytes < kExtensibleFormatBytes) return;
  const std::uint8_t* guid = body + kFormatSubFormatOffset;
  if (std::memcmp(guid + 4, kSubFormatGuidTail, sizeof(kSubFormatGuidTail)) == 0 && LoadLE32(guid) <= 0xFFFF) {
    layout->formatTag = static_cast<std::uint16_t>(LoadLE32(guid));
  }
}

// Walks the chunks of the RIFF form, within the file and the form's own size, up to the
// "data" chunk once "fmt " is known. A chunk that runs past the end ends the walk; the
// "data" chunk then holds what the file holds, as does one whose size is 0xFFFFFFFF (a
// file written to a pipe, whose sizes were never filled in).
bool WalkWavChunks(os::Handle file, std::uint64_t fileSize, std::uint32_t riffSize, WavLayout* layout) {
  const std::uint64_t end = std::min(fileSize, kChunkHeaderBytes + riffSize);
  std::uint64_t position = kRiffHeaderBytes;
  for (int n = 0; n < kMaxWavChunks && position + kChunkHeaderBytes <= end; ++n) {
    std::uint8_t header[kChunkHeaderBytes];
    if (!ReadAt(file, position, header, sizeof(header))) return false;
    const std::uint32_t tag = LoadLE32(header);
    const std::uint64_t bodyBytes = LoadLE32(header + 4);
    const std::uint64_t body = position + kChunkHeaderBytes;
    const bool runsPastEnd = bodyBytes > end - body;
    if (tag == kTagData && !layout->hasData) {
      layout->hasData = true;
      layout->dataOffset = body;
      layout->dataBytes = std::min(bodyBytes, fileSize - body);
      if (layout->hasFormat) break;
    } else if (tag == kTagFormat && !layout->hasFormat && !runsPastEnd && bodyBytes >= kFormatBytes) {
      std::uint8_t format[kExtensibleFormatBytes] = {};
      const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(bodyBytes, sizeof(format)));
      if (!ReadAt(file, body, format, length)) return false;
      ParseFormat(format, length, layout);
      if (layout->hasData) break;
    }
    if (runsPastEnd) break;
    position = body + bodyBytes + (bodyBytes & 1);
  }
  return true;
}

int OpenWav(MountInfo* info, os::Handle file, const char16_t* path, const std::uint8_t* header,
            char16_t* errorText, AudioSource* source) {
  std::int64_t fileSize = 0;
  if (!os::GetFileSizeEx(file, &fileSize)) return FormatOpenError(errorText, path, 0);
  WavLayout layout;
  const bool walked =
      WalkWavChunks(file, static_cast<std::uint64_t>(fileSize), LoadLE32(header + kRiffSizeOffset), &layout);
  os::SetFilePointerEx(file, 0, nullptr, os::kFileBegin);
  if (!walked) {
    FormatWide(errorText, kErrorTextUnits, u"Read file error, errorcode=%d", os::GetLastError());
    return kLoaderBadImage;
  }
  if (!layout.hasFormat) {
    FormatWide(errorText, kErrorTextUnits, u"Unsupported WAV layout: no \"fmt \" chunk");
    return kLoaderBadImage;
  }
  if (layout.channels != kCdChannels || layout.sampleRate != kCdSampleRate ||
      layout.bitsPerSample != kCdBitsPerSample) {
    return ReportUnsupportedAudio(errorText, path, layout.bitsPerSample, layout.sampleRate, layout.channels);
  }
  if (layout.formatTag != kWaveFormatPcm) {
    FormatWide(errorText, kErrorTextUnits, u"Unsupported WAV encoding: format tag %04X", layout.formatTag);
    return kLoaderBadImage;
  }
  if (!layout.hasData) {
    FormatWide(errorText, kErrorTextUnits, u"Unsupported WAV layout: no \"data\" chunk");
    return kLoaderBadImage;
  }

  // WavPack 3 wrote a WAV header in front of its own blocks.
  std::uint8_t next[4] = {};
  const bool wavPack = layout.dataBytes >= sizeof(next) && ReadAt(file, layout.dataOffset, next, sizeof(next)) &&
                       LoadLE32(next) == kTagWavPack;
  os::SetFilePointerEx(file, 0, nullptr, os::kFileBegin);
  if (wavPack) return kLoaderOtherEdition;

  if (layout.dataBytes < kAudioSectorBytes) {
    FormatWide(errorText, kErrorTextUnits, u"The audio file holds less than one CD sector");
    return kLoaderBadImage;
  }
  // The chunks before the samples are counted in 32 bits, yet a crafted RIFF size lets
  // them end a few bytes past 4 GiB, where the kindData field cannot point.
  if (layout.dataOffset > 0xFFFFFFFFu) {
    FormatWide(errorText, kErrorTextUnits, u"Unsupported WAV layout: the samples start beyond 4 GiB");
    return kLoaderBadImage;
  }
  if (layout.dataOffset != kCanonicalWavDataOffset) {
    WavKindData kind{};
    kind.dataOffset = static_cast<std::uint32_t>(layout.dataOffset);
    std::memcpy(info->kindData, &kind, sizeof(kind));
  }
  source->imageKind = kImageKindWav;
  source->sectorCount = static_cast<std::uint32_t>(layout.dataBytes / kAudioSectorBytes);
  return kLoaderSuccess;
}


// Monkey's Audio. From version 3980 on the file begins with a descriptor (its own size,
// then the sizes of the parts that follow) and a 24-byte header; older files have one
// 32-byte header with optional fields.
constexpr std::uint16_t kApeDescriptorVersion = 3980;
constexpr std::uint32_t kApeDescriptorBytes = 52;
constexpr std::uint32_t kApeOldHeaderBytes = 32;
constexpr std::uint16_t kApeFlag8Bit = 0x01;
constexpr std::uint16_t kApeFlagPeakLevel = 0x04;
constexpr std::uint16_t kApeFlag24Bit = 0x08;
constexpr std::uint16_t kApeFlagSeekElements = 0x10;
constexpr std::uint16_t kApeFlagNoWavHeader = 0x20;

struct ApeHeader {
  std::uint16_t version = 0;
  std::uint16_t compressionLevel = 0;
  std::uint32_t blocksPerFrame = 0;
  std::uint32_t finalFrameBlocks = 0;
  std::uint32_t totalFrames = 0;
  std::uint32_t bitsPerSample = 0;
  std::uint32_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t seekTableOffset = 0;
  std::uint64_t seekTableBytes = 0;
  std::uint64_t firstFrameOffset = 0;
};

std::span<const std::uint8_t> SeekPointBytes(const std::vector<SeekPoint>& points) {
  return {reinterpret_cast<const std::uint8_t*>(points.data()), points.size() * sizeof(SeekPoint)};
}

std::uint32_t ApeOldBlocksPerFrame(std::uint16_t version, std::uint16_t compressionLevel) {
  if (version >= 3950) return 294912;
  if (version >= 3900) return 73728;
  if (version >= 3800 && compressionLevel >= 4000) return 73728;
  return 9216;
}

bool ReadApeHeader(os::Handle file, ApeHeader* h) {
  std::uint8_t start[8];
  if (!ReadAt(file, 0, start, sizeof(start))) return false;
  h->version = LoadLE16(start + 4);
  if (h->version >= kApeDescriptorVersion) {
    std::uint8_t d[kApeDescriptorBytes - 8];
    if (!ReadAt(file, sizeof(start), d, sizeof(d))) return false;
    const std::uint32_t descriptorBytes = LoadLE32(d);
    const std::uint32_t headerBytes = LoadLE32(d + 4);
    h->seekTableBytes = LoadLE32(d + 8);
    const std::uint32_t headerDataBytes = LoadLE32(d + 12);
    // The header begins where the descriptor ends, however long it says it is.
    const std::uint64_t headerOffset = std::max(descriptorBytes, kApeDescriptorBytes);
    std::uint8_t header[24];
    if (!ReadAt(file, headerOffset, header, sizeof(header))) return false;
    h->compressionLevel = LoadLE16(header);
    h->blocksPerFrame = LoadLE32(header + 4);
    h->finalFrameBlocks = LoadLE32(header + 8);
    h->totalFrames = LoadLE32(header + 12);
    h->bitsPerSample = LoadLE16(header + 16);
    h->channels = LoadLE16(header + 18);
    h->sampleRate = LoadLE32(header + 20);
    h->seekTableOffset = headerOffset + headerBytes;
    h->firstFrameOffset = std::uint64_t{descriptorBytes} + headerBytes + h->seekTableBytes + headerDataBytes;
    return true;
  }
  h->compressionLevel = LoadLE16(start + 6);
  std::uint8_t header[kApeOldHeaderBytes - 8];
  if (!ReadAt(file, sizeof(start), header, sizeof(header))) return false;
  const std::uint16_t flags = LoadLE16(header);
  h->channels = LoadLE16(header + 2);
  h->sampleRate = LoadLE32(header + 4);
  const std::uint32_t wavHeaderBytes = LoadLE32(header + 8);
  h->totalFrames = LoadLE32(header + 16);
  h->finalFrameBlocks = LoadLE32(header + 20);
  std::uint64_t headerBytes = kApeOldHeaderBytes;
  if ((flags & kApeFlagPeakLevel) != 0) headerBytes += 4;
  if ((flags & kApeFlagSeekElements) != 0) {
    std::uint8_t count[4];
    if (!ReadAt(file, headerBytes, count, sizeof(count))) return false;
    headerBytes += 4;
    h->seekTableBytes = std::uint64_t{LoadLE32(count)} * 4;
  } else {
    h->seekTableBytes = std::uint64_t{h->totalFrames} * 4;
  }
  h->bitsPerSample = (flags & kApeFlag8Bit) != 0 ? 8 : (flags & kApeFlag24Bit) != 0 ? 24 : 16;
  h->blocksPerFrame = ApeOldBlocksPerFrame(h->version, h->compressionLevel);
  // The WAV header the encoder kept stands before the seek table.
  const std::uint64_t storedWavHeader = (flags & kApeFlagNoWavHeader) == 0 ? wavHeaderBytes : 0;
  h->seekTableOffset = headerBytes + storedWavHeader;
  h->firstFrameOffset = headerBytes + h->seekTableBytes + wavHeaderBytes;
  return true;
}

int OpenMonkeysAudio(MountInfo* info, os::Handle file, const char16_t* path, char16_t* errorText,
                     AudioSource* source) {
  ApeHeader h;
  if (!ReadApeHeader(file, &h)) {
    FormatWide(errorText, kErrorTextUnits, u"Read file error (%d,%d), errorcode=%d", 0, kApeDescriptorBytes,
               os::GetLastError());
    return kLoaderBadImage;
  }
  if (h.channels != kCdChannels || h.sampleRate != kCdSampleRate || h.bitsPerSample != kCdBitsPerSample) {
    return ReportUnsupportedAudio(errorText, path, h.bitsPerSample, h.sampleRate, h.channels);
  }
  const std::uint64_t totalBlocks =
      h.totalFrames <= 1 ? h.finalFrameBlocks
                         : std::uint64_t{h.totalFrames - 1} * h.blocksPerFrame + h.finalFrameBlocks;
  const std::uint64_t entries = std::min<std::uint64_t>(h.totalFrames, h.seekTableBytes / 4);
  if (h.seekTableBytes == 0) {
    FormatWide(errorText, kErrorTextUnits, u"No seek table");
    return kLoaderBadImage;
  }
  std::int64_t fileSize = 0;
  if (!os::GetFileSizeEx(file, &fileSize)) return FormatOpenError(errorText, path, 0);
  // The samples are counted in 32 bits, a frame holds no more than the format allows, and
  // a table larger than the file cannot be read.
  if (totalBlocks > 0xFFFFFFFFu || h.blocksPerFrame == 0 || h.blocksPerFrame > kMaxApeBlocksPerFrame || entries == 0 ||
      h.seekTableOffset + entries * 4 > static_cast<std::uint64_t>(fileSize) || entries + 1 > kMaxSeekPoints) {
    return kLoaderBadImage;
  }
  std::vector<std::uint8_t> table(entries * 4);
  if (!ReadAt(file, h.seekTableOffset, table.data(), static_cast<std::uint32_t>(table.size()))) {
    return kLoaderBadImage;
  }
  std::vector<SeekPoint> points(entries + 1);
  for (std::size_t i = 0; i < entries; ++i) {
    points[i] = {static_cast<std::uint32_t>(i * h.blocksPerFrame), LoadLE32(table.data() + 4 * i)};
    if (points[i].byteOffset == 0) return kLoaderBadImage;
  }
  points[entries] = {static_cast<std::uint32_t>(totalBlocks), static_cast<std::uint32_t>(fileSize)};
  // The closing entry must follow the last frame's start, or the last frame holds nothing.
  if (points[entries].firstSample <= points[entries - 1].firstSample) return kLoaderBadImage;
  std::uint8_t* block = CopyToHeapBlock(SeekPointBytes(points));
  if (block == nullptr) return kLoaderBadImage;

  ApeKindData kind{};
  kind.seekPoints = BlockField(block);
  kind.seekPointCount = static_cast<std::uint32_t>(points.size());
  kind.totalBlocks = static_cast<std::uint32_t>(totalBlocks);
  kind.firstFrameOffset = static_cast<std::uint32_t>(h.firstFrameOffset);
  kind.blocksPerFrame = h.blocksPerFrame;
  kind.bytesPerFrame = h.blocksPerFrame * 4;
  kind.formatVersion = h.version;
  kind.bitsPerSample = static_cast<std::uint16_t>(h.bitsPerSample);
  kind.channels = static_cast<std::uint16_t>(h.channels);
  kind.compressionLevel = static_cast<std::uint16_t>(h.compressionLevel / 1000 - 1);
  std::memcpy(info->kindData, &kind, sizeof(kind));
  info->imageKind = kImageKindMonkeysAudio;  // so that a later failure frees the seek points
  os::SetFilePointerEx(file, 0, nullptr, os::kFileBegin);
  source->imageKind = kImageKindMonkeysAudio;
  source->sectorCount = static_cast<std::uint32_t>(totalBlocks / ecma130::kSamplesPerSector);
  return kLoaderSuccess;
}

// FLAC: seek points hold 32-bit offsets.
constexpr std::uint64_t kMaxFlacFileBytes = std::uint64_t{1} << 32;

int OpenFlac(MountInfo* info, os::Handle file, const char16_t* path, char16_t* errorText, AudioSource* source) {
  std::int64_t fileSize = 0;
  if (!os::GetFileSizeEx(file, &fileSize)) return FormatOpenError(errorText, path, 0);
  if (static_cast<std::uint64_t>(fileSize) >= kMaxFlacFileBytes) {
    FormatWide(errorText, kErrorTextUnits, u"File too large");
    return kLoaderSystemError;
  }
  FlacBitReader reader(file);
  FlacStreamInfo stream;
  if (!ReadFlacMetadata(reader, &stream) || stream.minBlockSize == 0 || stream.maxBlockSize == 0) {
    return kLoaderBadImage;
  }
  if (stream.minBlockSize != stream.maxBlockSize) {
    FormatWide(errorText, kErrorTextUnits, u"variable-size blocks");
    return kLoaderBadImage;
  }
  if (stream.channels != kCdChannels || stream.sampleRate != kCdSampleRate ||
      stream.bitsPerSample != kCdBitsPerSample) {
    return ReportUnsupportedAudio(errorText, path, stream.bitsPerSample, stream.sampleRate, stream.channels);
  }
  FlacKindData kind{};
  kind.sampleRate = stream.sampleRate;
  kind.channels = stream.channels;
  kind.bitsPerSample = stream.bitsPerSample;
  kind.blockSize = stream.maxBlockSize;
  kind.maxFrameSize = stream.maxFrameSize;
  kind.totalSamples = stream.totalSamples;
  std::memcpy(info->kindData, &kind, sizeof(kind));
  info->imageKind = kImageKindFlac;  // so that a later failure frees the seek points
  const int result =
      BuildFlacSeekPoints(info, file, path, static_cast<std::uint64_t>(fileSize), stream, reader);
  if (result != kLoaderSuccess) return result;
  os::SetFilePointerEx(file, 0, nullptr, os::kFileBegin);
  source->imageKind = kImageKindFlac;
  source->sectorCount = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(stream.totalSamples / ecma130::kSamplesPerSector, 0xFFFFFFFFu));
  return kLoaderSuccess;
}

}  // namespace

int BuildFlacSeekPoints(MountInfo* info, os::Handle file, const char16_t* path, std::uint64_t fileSize,
                        const FlacStreamInfo& stream, FlacBitReader& reader) {
  std::vector<SeekPoint> entries;
  bool cached = false;
  if (auto list = LoadSeekTableCache(stream.md5)) {
    // The MD5 names the decoded audio, not this file: the same audio encoded otherwise
    // (or any file without an MD5) has other frames. The list must fit this file. The
    // reader goes on from where it stands, so the file's position is kept.
    std::int64_t position = 0;
    os::SetFilePointerEx(file, 0, &position, os::kFileCurrent);
    cached = CachedFramesMatchFile(file, fileSize, *list, stream.maxBlockSize);
    os::SetFilePointerEx(file, position, nullptr, os::kFileBegin);
    if (cached) entries = std::move(*list);
  }
  if (!cached) {
    SeekScanProgress progress;
    progress.filePath = path;
    progress.fileSize = fileSize;
    ShowLoaderProgress(&progress);
    const int result = ScanFlacFrames(reader, stream, fileSize, &progress, &entries);
    CloseLoaderProgress(&progress);
    if (result != kLoaderSuccess) return result;
    // Without a cache the next mount scans again; the mount goes on.
    SaveSeekTableCache(entries, stream.md5, stream.maxBlockSize, stream.maxFrameSize, stream.totalSamples);
  }
  const ThinnedSeekPoints thinned = ThinSeekPoints(entries, stream.maxBlockSize);
  std::uint8_t* block = CopyToHeapBlock(SeekPointBytes(thinned.points));
  if (block == nullptr) return kLoaderBadImage;
  const std::uint64_t address = BlockField(block);
  const auto count = static_cast<std::uint32_t>(thinned.points.size());
  std::memcpy(info->kindData + offsetof(FlacKindData, seekPoints), &address, sizeof(address));
  std::memcpy(info->kindData + offsetof(FlacKindData, seekPointCount), &count, sizeof(count));
  std::memcpy(info->kindData + offsetof(FlacKindData, seekPointSpacing), &thinned.spacing, sizeof(thinned.spacing));
  return kLoaderSuccess;
}

namespace {
}  // namespace

int ReportUnsupportedAudio(char16_t* errorText, const char16_t* path, std::uint32_t bitsPerSample,
                           std::uint32_t sampleRate, std::uint32_t channels) {
  char16_t rate[32];
  if (sampleRate % 1000 == 0) {
    FormatWide(rate, 32, u"%d", sampleRate / 1000);
  } else {
    FormatWide(rate, 32, u"%d.%d", sampleRate / 1000, (sampleRate / 100) % 10);
  }
  FormatWide(errorText, kErrorTextUnits, GetMessageText(kMessageUnsupportedAudio), path, bitsPerSample,
             static_cast<const char16_t*>(rate), channels);
  return kLoaderUnsupportedAudio;
}

int OpenAudioSource(MountInfo* info, os::Handle file, const char16_t* path, char16_t* errorText,
                    AudioSource* source) {
  std::uint8_t header[kRecognitionBytes] = {};
  std::uint32_t read = 0;
  if (!os::ReadFile(file, header, kRecognitionBytes, &read) || read < kRecognitionBytes) {
    FormatWide(errorText, kErrorTextUnits, u"Read file error (%d,%d), errorcode=%d", read, kRecognitionBytes,
               os::GetLastError());
    return kLoaderBadImage;
  }
  os::SetFilePointerEx(file, 0, nullptr, os::kFileBegin);

  const std::uint32_t tag = LoadLE32(header);
  switch (tag) {
    case kTagRiff:
      // A RIFF file of another form (AVI, MIDI, ...) holds no CD audio: it is an unknown
      // format rather than a disc of noise.
      if (LoadLE32(header + kWavFormTypeOffset) != kTagWave) return UnknownFormat(errorText, tag);
      return OpenWav(info, file, path, header, errorText, source);
    case kTagFlac:
      return OpenFlac(info, file, path, errorText, source);
    case kTagMonkeysAudio:
      return OpenMonkeysAudio(info, file, path, errorText, source);
    case kTagWavPack:
    case kTagTrueAudio:
    case kTagOtherEdition:
      return kLoaderOtherEdition;
    default:
      return UnknownFormat(errorText, tag);
  }
}

}  // namespace nimbrova
