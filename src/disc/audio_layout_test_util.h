// How the client describes a FLAC or Monkey's Audio file to the adapter, worked out
// independently of the disc core for its tests and benchmarks: FLAC frame offsets from
// libFLAC's decode position, APE frames from the file's header and seek table.
#pragma once

#include "common/bytes.h"
#include "common/seek_point.h"
#include "protocol/protocol.h"

#include <FLAC/stream_decoder.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbrova::testing_audio {

// A FLAC file as the client describes it: every frame's first sample and offset, found
// with libFLAC's decode position, and STREAMINFO.
struct FlacLayout {
  std::vector<SeekPoint> frames;
  FLAC__StreamMetadata_StreamInfo info{};
};

inline FLAC__StreamDecoderWriteStatus KeepFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*,
                                         void* data) {
  static_cast<FlacLayout*>(data)->frames.push_back({static_cast<std::uint32_t>(frame->header.number.sample_number), 0});
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

inline void KeepStreamInfo(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) static_cast<FlacLayout*>(data)->info = metadata->data.stream_info;
}

inline void IgnoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// No frames when the file cannot be decoded.
inline FlacLayout ScanFlac(const std::string& path) {
  FlacLayout layout;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (FLAC__stream_decoder_init_file(decoder, path.c_str(), KeepFrame, KeepStreamInfo, IgnoreError, &layout) !=
          FLAC__STREAM_DECODER_INIT_STATUS_OK ||
      !FLAC__stream_decoder_process_until_end_of_metadata(decoder)) {
    FLAC__stream_decoder_delete(decoder);
    return layout;
  }
  for (;;) {
    FLAC__uint64 start = 0;
    if (!FLAC__stream_decoder_get_decode_position(decoder, &start)) break;
    const std::size_t before = layout.frames.size();
    if (!FLAC__stream_decoder_process_single(decoder) || layout.frames.size() == before) break;
    layout.frames.back().byteOffset = static_cast<std::uint32_t>(start);
  }
  FLAC__stream_decoder_delete(decoder);
  return layout;
}

// The seek points the client sends: every spacing-th frame, then {totalSamples, size}.
inline std::vector<SeekPoint> ThinnedPoints(const FlacLayout& layout, std::size_t spacing, std::uint64_t fileSize) {
  std::vector<SeekPoint> points;
  for (std::size_t i = 0; i < layout.frames.size(); i += spacing) points.push_back(layout.frames[i]);
  points.push_back({static_cast<std::uint32_t>(layout.info.total_samples), static_cast<std::uint32_t>(fileSize)});
  return points;
}

inline std::array<std::uint8_t, kKindDataSize> FlacKind(const FLAC__StreamMetadata_StreamInfo& info, std::size_t pointCount,
                                                 std::size_t spacing) {
  std::array<std::uint8_t, kKindDataSize> k{};
  StoreLE32(k.data() + offsetof(FlacKindData, seekPointCount), static_cast<std::uint32_t>(pointCount));
  StoreLE16(k.data() + offsetof(FlacKindData, seekPointSpacing), static_cast<std::uint16_t>(spacing));
  StoreLE32(k.data() + offsetof(FlacKindData, sampleRate), info.sample_rate);
  StoreLE32(k.data() + offsetof(FlacKindData, channels), info.channels);
  StoreLE32(k.data() + offsetof(FlacKindData, bitsPerSample), info.bits_per_sample);
  StoreLE32(k.data() + offsetof(FlacKindData, blockSize), info.max_blocksize);
  StoreLE32(k.data() + offsetof(FlacKindData, maxFrameSize), info.max_framesize);
  StoreLE64(k.data() + offsetof(FlacKindData, totalSamples), info.total_samples);
  return k;
}

// MAC_FORMAT_FLAG_* of the old header.
inline constexpr std::uint16_t kFlag8Bit = 1;
inline constexpr std::uint16_t kFlagPeakLevel = 4;
inline constexpr std::uint16_t kFlag24Bit = 8;
inline constexpr std::uint16_t kFlagSeekElements = 16;
inline constexpr std::uint16_t kFlagCreateWavHeader = 32;

// A Monkey's Audio file as the client describes it, from its header and seek table:
// one point per frame and the closing point {totalBlocks, file size}.
// A Monkey's Audio file as the client describes it, from its header and seek table:
// one point per frame and the closing point {totalBlocks, file size}.
struct ApeLayout {
  std::vector<SeekPoint> points;
  std::array<std::uint8_t, kKindDataSize> kind{};
};

// No points when the file does not start with its header ("MAC "); the files of the
// tests and benchmarks do.
inline ApeLayout ParseApe(const std::vector<std::uint8_t>& file) {
  ApeLayout layout;
  const std::uint8_t* f = file.data();
  if (file.size() < 32 || LoadBE32(f) != 0x4D414320u) return layout;
  const std::uint16_t version = LoadLE16(f + 4);
  std::uint16_t compression, flags, channels, bits = 16;
  std::uint32_t blocksPerFrame, finalBlocks, frames, seekAt, firstFrame;
  if (version >= 3980) {
    // Descriptor: its length, the header's, the seek table's, the stored WAV header's.
    const std::uint32_t descriptor = LoadLE32(f + 8), header = LoadLE32(f + 12);
    const std::uint8_t* h = f + descriptor;
    compression = LoadLE16(h);
    flags = LoadLE16(h + 2);
    blocksPerFrame = LoadLE32(h + 4);
    finalBlocks = LoadLE32(h + 8);
    frames = LoadLE32(h + 12);
    bits = LoadLE16(h + 16);
    channels = LoadLE16(h + 18);
    seekAt = descriptor + header;
    firstFrame = seekAt + LoadLE32(f + 16) + LoadLE32(f + 20);
  } else {
    // Old header: 32 bytes, the peak level and the seek element count when flagged, the
    // stored WAV header, then the seek table.
    compression = LoadLE16(f + 6);
    flags = LoadLE16(f + 8);
    channels = LoadLE16(f + 10);
    frames = LoadLE32(f + 24);
    finalBlocks = LoadLE32(f + 28);
    std::uint32_t at = 32 + ((flags & kFlagPeakLevel) != 0 ? 4 : 0);
    std::uint32_t seekElements = frames;
    if ((flags & kFlagSeekElements) != 0) {
      seekElements = LoadLE32(f + at);
      at += 4;
    }
    if ((flags & kFlagCreateWavHeader) == 0) at += LoadLE32(f + 16);
    seekAt = at;
    firstFrame = at + 4 * seekElements;
    bits = (flags & kFlag8Bit) != 0 ? 8 : (flags & kFlag24Bit) != 0 ? 24 : 16;
    blocksPerFrame = version >= 3950 ? 294912 : 73728;
  }
  const std::uint32_t totalBlocks = (frames - 1) * blocksPerFrame + finalBlocks;
  for (std::uint32_t i = 0; i < frames; ++i) layout.points.push_back({i * blocksPerFrame, LoadLE32(f + seekAt + 4 * i)});
  layout.points.push_back({totalBlocks, static_cast<std::uint32_t>(file.size())});
  std::uint8_t* k = layout.kind.data();
  StoreLE32(k + offsetof(ApeKindData, seekPointCount), static_cast<std::uint32_t>(layout.points.size()));
  StoreLE32(k + offsetof(ApeKindData, totalBlocks), totalBlocks);
  StoreLE32(k + offsetof(ApeKindData, firstFrameOffset), firstFrame);
  StoreLE32(k + offsetof(ApeKindData, blocksPerFrame), blocksPerFrame);
  StoreLE32(k + offsetof(ApeKindData, bytesPerFrame), blocksPerFrame * 4);
  StoreLE16(k + offsetof(ApeKindData, formatVersion), version);
  StoreLE16(k + offsetof(ApeKindData, bitsPerSample), bits);
  StoreLE16(k + offsetof(ApeKindData, channels), channels);
  StoreLE16(k + offsetof(ApeKindData, compressionLevel), static_cast<std::uint16_t>(compression / 1000 - 1));
  return layout;
}

}  // namespace nimbrova::testing_audio
