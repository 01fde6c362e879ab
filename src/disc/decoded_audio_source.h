// The PCM of a compressed audio file as a sector source: 16-bit little-endian stereo,
// interleaved, 4 bytes per sample, decoded one audio frame at a time.
//
// The file's frames all hold the same number of samples but the last, which holds what
// remains. A format supplies the decoder of one frame; this class maps stream offsets to
// frames and keeps the latest decoded frames (least recently used goes first), so that a
// sequential read decodes each frame once even where reads begin and end inside frames.
// One mutex guards the decoder and the cache: a decoder keeps state between frames (the
// file position of the next one), and a sequential reader gains nothing from a second
// thread decoding the frame it waits for.
#pragma once

#include "common/seek_point.h"
#include "disc/sector_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace nimbrova {

inline constexpr std::uint32_t kPcmBytesPerSample = 4;  // 16-bit stereo

// The seek points' file offsets in full: they were cut to 32 bits, and each point lies
// after the one before it, so an offset that is not above its predecessor has passed
// another 4 GiB.
std::vector<std::uint64_t> SeekPointFileOffsets(std::span<const SeekPoint> points);

class AudioFrameDecoder {
 public:
  virtual ~AudioFrameDecoder() = default;
  // Writes frame's samples (sampleCount of them) to pcm as 16-bit little-endian stereo.
  // False when the frame cannot be read, is damaged or holds another number of samples:
  // its sectors then fail rather than play as noise.
  virtual bool DecodeFrame(std::uint64_t frame, std::uint32_t sampleCount, std::uint8_t* pcm) = 0;
};

class DecodedAudioSource final : public SectorSource {
 public:
  // samplesPerFrame: of every frame but the last; cachedFrames: at least 2 (the frame a
  // read ends in and the one it began in).
  DecodedAudioSource(std::unique_ptr<AudioFrameDecoder> decoder, std::uint32_t samplesPerFrame,
                     std::uint64_t totalSamples, std::size_t cachedFrames);

  bool Read(std::uint64_t offset, void* buffer, std::size_t length) const override;

 private:
  struct Slot {
    std::uint64_t frame = 0;
    std::uint64_t lastUse = 0;  // 0: empty
    std::vector<std::uint8_t> pcm;
  };

  std::uint32_t SamplesOf(std::uint64_t frame) const;
  // The frame's PCM from the cache, decoded into the slot used longest ago on a miss;
  // null when it does not decode. Called with mutex_ held.
  const std::uint8_t* Frame(std::uint64_t frame) const;

  const std::uint32_t samplesPerFrame_;
  const std::uint64_t totalSamples_;
  mutable std::mutex mutex_;
  const std::unique_ptr<AudioFrameDecoder> decoder_;
  mutable std::vector<Slot> slots_;
  mutable std::uint64_t clock_ = 0;
};

}  // namespace nimbrova
