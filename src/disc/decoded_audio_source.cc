/*
 * Serves a PCM stream by mapping each read offset to fixed-size audio frames, decoding missing
 * frames through the format's decoder into a small cache whose least recently used slot is
 * replaced first, and copying out the requested bytes. Read takes the mutex and walks frame by
 * frame, Frame finds or decodes one frame, and SamplesOf shortens the last frame.
 */
#include "disc/decoded_audio_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nimbrova {

std::vector<std::uint64_t> SeekPointFileOffsets(std::span<const SeekPoint> points) {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(points.size());
  std::uint64_t high = 0;
  for (const SeekPoint& point : points) {
    // A widened offset not above its predecessor has wrapped, so 4 GiB is added: a previous
    // 0xFFFFFF00 followed by 0x100 gives 0x100000100.
    if (!offsets.empty() && (high | point.byteOffset) <= offsets.back()) high += std::uint64_t{1} << 32;
    offsets.push_back(high | point.byteOffset);
  }
  return offsets;
}

DecodedAudioSource::DecodedAudioSource(std::unique_ptr<AudioFrameDecoder> decoder, std::uint32_t samplesPerFrame,
                                       std::uint64_t totalSamples, std::size_t cachedFrames)
    : samplesPerFrame_(samplesPerFrame),
      totalSamples_(totalSamples),
      decoder_(std::move(decoder)),
      slots_(std::max<std::size_t>(cachedFrames, 2)) {}

std::uint32_t DecodedAudioSource::SamplesOf(std::uint64_t frame) const {
  const std::uint64_t first = frame * samplesPerFrame_;
  // With 10000 samples and 4608 per frame, frame 2 starts at 9216 and holds 784 samples; Read only
  // asks for frames inside the stream.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(samplesPerFrame_, totalSamples_ - first));
}

const std::uint8_t* DecodedAudioSource::Frame(std::uint64_t frame) const {
  Slot* chosen = &slots_[0];
  for (Slot& slot : slots_) {
    if (slot.lastUse != 0 && slot.frame == frame) {
      slot.lastUse = ++clock_;
      return slot.pcm.data();
    }
    // Empty slots have lastUse 0, so they are chosen before any filled one.
    if (slot.lastUse < chosen->lastUse) chosen = &slot;
  }
  const std::uint32_t samples = SamplesOf(frame);
  chosen->pcm.resize(std::size_t{samples} * kPcmBytesPerSample);
  // Marked empty first, so a failed decode leaves no stale PCM under the slot's old frame number.
  chosen->lastUse = 0;
  if (!decoder_->DecodeFrame(frame, samples, chosen->pcm.data())) return nullptr;
  chosen->frame = frame;
  chosen->lastUse = ++clock_;
  return chosen->pcm.data();
}

bool DecodedAudioSource::Read(std::uint64_t offset, void* buffer, std::size_t length) const {
  const std::uint64_t streamBytes = totalSamples_ * kPcmBytesPerSample;
  // Written as a subtraction so that offset plus length cannot overflow.
  if (offset > streamBytes || length > streamBytes - offset) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint64_t frameBytes = std::uint64_t{samplesPerFrame_} * kPcmBytesPerSample;
  std::lock_guard lock(mutex_);
  while (length > 0) {
    const std::uint64_t frame = offset / frameBytes;
    const std::uint64_t within = offset % frameBytes;
    const std::uint8_t* pcm = Frame(frame);
    if (pcm == nullptr) return false;
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{SamplesOf(frame)} * kPcmBytesPerSample - within));
    std::memcpy(out, pcm + within, part);
    out += part;
    offset += part;
    length -= part;
  }
  return true;
}

}  // namespace nimbrova
