#include "disc/flac_source.h"

#include "common/bytes.h"
#include "disc/decoded_audio_source.h"
#include "protocol/protocol.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace nimbrova {

namespace {

// Frames of 4096 samples are 16 KiB of PCM; a read of the drive covers a few of them.
constexpr std::size_t kCachedFrames = 8;
constexpr std::uint64_t kNoFrame = std::numeric_limits<std::uint64_t>::max();

// Where the decoder may start: a frame and its offset in the file.
struct FlacEntry {
  std::uint64_t frame = 0;
  std::uint64_t fileOffset = 0;
};

class FlacFrameDecoder final : public AudioFrameDecoder {
 public:
  FlacFrameDecoder(const DiscFile& file, std::uint32_t blockSize, std::uint64_t totalSamples,
                   std::vector<FlacEntry> entries)
      : file_(file), blockSize_(blockSize), totalSamples_(totalSamples), entries_(std::move(entries)) {}
  ~FlacFrameDecoder() override {
    if (decoder_ != nullptr) FLAC__stream_decoder_delete(decoder_);
  }
  FlacFrameDecoder(const FlacFrameDecoder&) = delete;
  FlacFrameDecoder& operator=(const FlacFrameDecoder&) = delete;

  // Reads the metadata and checks STREAMINFO against what the client described.
  bool Start();
  bool DecodeFrame(std::uint64_t frame, std::uint32_t sampleCount, std::uint8_t* pcm) override;

 private:
  // Decodes the frame the decoder stands at; got_ then names it (kNoFrame: nothing was
  // decoded) and failed_ says whether it is damaged.
  void DecodeNext(std::uint64_t wanted, std::uint8_t* pcm);
  // Puts the decoder where the search for a frame starts from fileOffset on.
  bool Reposition(std::uint64_t fileOffset);

  static FLAC__StreamDecoderReadStatus OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                              void* data);
  static FLAC__StreamDecoderSeekStatus OnSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data);
  static FLAC__StreamDecoderTellStatus OnTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data);
  static FLAC__StreamDecoderLengthStatus OnLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data);
  static FLAC__bool OnEof(const FLAC__StreamDecoder*, void* data);
  static FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* data);
  static void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data);
  static void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data);

  const DiscFile& file_;
  const std::uint32_t blockSize_;
  const std::uint64_t totalSamples_;
  std::vector<FlacEntry> entries_;
  FLAC__StreamDecoder* decoder_ = nullptr;
  std::uint64_t position_ = 0;  // the next byte the decoder reads
  std::uint64_t nextFrame_ = kNoFrame;  // the frame the decoder stands at; kNoFrame: unknown
  FLAC__StreamMetadata_StreamInfo streamInfo_{};
  bool haveStreamInfo_ = false;
  // The frame being decoded: the one wanted and where its PCM goes, and what came.
  std::uint64_t wanted_ = 0;
  std::uint8_t* target_ = nullptr;
  std::uint64_t got_ = kNoFrame;
  bool failed_ = false;
};

FLAC__StreamDecoderReadStatus FlacFrameDecoder::OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                       std::size_t* bytes, void* data) {
  auto* self = static_cast<FlacFrameDecoder*>(data);
  const std::uint64_t size = self->file_.size();
  if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  if (self->position_ >= size) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(*bytes, size - self->position_));
  if (!self->file_.ReadAt(self->position_, buffer, length)) {
    self->failed_ = true;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  self->position_ += length;
  *bytes = length;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus FlacFrameDecoder::OnSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  auto* self = static_cast<FlacFrameDecoder*>(data);
  if (offset > self->file_.size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  self->position_ = offset;
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus FlacFrameDecoder::OnTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<FlacFrameDecoder*>(data)->position_;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacFrameDecoder::OnLength(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                           void* data) {
  *length = static_cast<FlacFrameDecoder*>(data)->file_.size();
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacFrameDecoder::OnEof(const FLAC__StreamDecoder*, void* data) {
  const auto* self = static_cast<FlacFrameDecoder*>(data);
  return self->position_ >= self->file_.size();
}

FLAC__StreamDecoderWriteStatus FlacFrameDecoder::OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* data) {
  auto* self = static_cast<FlacFrameDecoder*>(data);
  const FLAC__FrameHeader& header = frame->header;
  // libFLAC turns a fixed-size stream's frame number into the frame's first sample.
  const std::uint64_t first = header.number.sample_number;
  if (header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER || first % self->blockSize_ != 0 ||
      first >= self->totalSamples_) {
    self->failed_ = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  self->got_ = first / self->blockSize_;
  if (header.channels != 2 || header.bits_per_sample != 16 ||
      header.blocksize != std::min<std::uint64_t>(self->blockSize_, self->totalSamples_ - first)) {
    self->failed_ = true;
  } else if (self->got_ == self->wanted_ && self->target_ != nullptr) {
    std::uint8_t* out = self->target_;
    for (std::uint32_t i = 0; i < header.blocksize; ++i, out += kPcmBytesPerSample) {
      StoreLE16(out, static_cast<std::uint16_t>(buffer[0][i]));
      StoreLE16(out + 2, static_cast<std::uint16_t>(buffer[1][i]));
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacFrameDecoder::OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  auto* self = static_cast<FlacFrameDecoder*>(data);
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  self->streamInfo_ = metadata->data.stream_info;
  self->haveStreamInfo_ = true;
}

// A CRC mismatch is of the frame libFLAC was decoding (see DecodeFrame). Lost sync, a bad header or a frame it cannot parse make it drop what it read and look
// for the next frame, which decodes on its own; the number that frame carries shows
// which were dropped.
void FlacFrameDecoder::OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH) static_cast<FlacFrameDecoder*>(data)->failed_ = true;
}

bool FlacFrameDecoder::Start() {
  decoder_ = FLAC__stream_decoder_new();
  if (decoder_ == nullptr) return false;
  if (FLAC__stream_decoder_init_stream(decoder_, OnRead, OnSeek, OnTell, OnLength, OnEof, OnWrite, OnMetadata,
                                       OnError, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return false;
  }
  if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || !haveStreamInfo_ || failed_) return false;
  const FLAC__StreamMetadata_StreamInfo& info = streamInfo_;
  if (info.channels != 2 || info.bits_per_sample != 16 || info.max_blocksize != blockSize_ ||
      (info.total_samples != 0 && info.total_samples != totalSamples_)) {
    return false;
  }
  // The decoder now stands at the first frame; a list that does not begin there gets it.
  FLAC__uint64 firstFrame = 0;
  if (!FLAC__stream_decoder_get_decode_position(decoder_, &firstFrame)) return false;
  if (entries_.empty() || entries_.front().frame != 0) entries_.insert(entries_.begin(), FlacEntry{0, firstFrame});
  nextFrame_ = 0;
  return true;
}

void FlacFrameDecoder::DecodeNext(std::uint64_t wanted, std::uint8_t* pcm) {
  wanted_ = wanted;
  target_ = pcm;
  got_ = kNoFrame;
  failed_ = false;
  if (!FLAC__stream_decoder_process_single(decoder_)) got_ = kNoFrame;
}

bool FlacFrameDecoder::Reposition(std::uint64_t fileOffset) {
  position_ = fileOffset;
  return FLAC__stream_decoder_flush(decoder_) != 0;
}

bool FlacFrameDecoder::DecodeFrame(std::uint64_t frame, std::uint32_t sampleCount, std::uint8_t* pcm) {
  (void)sampleCount;  // the write callback checks every frame's size
  const auto after = std::upper_bound(entries_.begin(), entries_.end(), frame,
                                      [](std::uint64_t f, const FlacEntry& e) { return f < e.frame; });
  const FlacEntry& entry = *(after - 1);  // entries_ begins with frame 0
  // Decoding on from where the decoder stands is no longer than from the seek point.
  if (nextFrame_ == kNoFrame || frame < nextFrame_ || entry.frame > nextFrame_) {
    if (!Reposition(entry.fileOffset)) {
      nextFrame_ = kNoFrame;
      return false;
    }
    nextFrame_ = entry.frame;
  }
  for (;;) {
    FLAC__uint64 frameStart = 0;
    const std::uint64_t before = nextFrame_;
    if (!FLAC__stream_decoder_get_decode_position(decoder_, &frameStart)) frameStart = position_;
    DecodeNext(frame, pcm);
    // Frames come in order; anything else means the decoder no longer knows where it is.
    if (got_ == kNoFrame || got_ < before) {
      nextFrame_ = kNoFrame;
      return false;
    }
    if (failed_) {
      // The CRC of frame `before` failed: libFLAC hands it over as silence, or drops it
      // and goes on to the next. A damaged frame may have been read past its end, so the
      // search for the frame after it starts again just after its start.
      nextFrame_ = before + 1;
      if (!Reposition(frameStart + 1)) nextFrame_ = kNoFrame;
      if (before >= frame) return false;
      continue;
    }
    nextFrame_ = got_ + 1;
    // A frame libFLAC could not parse was dropped: got_ came after a gap, which may hold
    // the frame wanted.
    if (got_ >= frame) return got_ == frame;
  }
}

}  // namespace

std::unique_ptr<SectorSource> OpenFlacSectorSource(const DiscFile& file, std::span<const std::uint8_t> kindData,
                                                   std::span<const SeekPoint> seekPoints) {
  if (kindData.size() < sizeof(FlacKindData) || seekPoints.empty()) return nullptr;
  const std::uint8_t* k = kindData.data();
  const std::uint32_t blockSize = LoadLE32(k + offsetof(FlacKindData, blockSize));
  const std::uint64_t totalSamples = LoadLE64(k + offsetof(FlacKindData, totalSamples));
  if (LoadLE32(k + offsetof(FlacKindData, channels)) != 2 || LoadLE32(k + offsetof(FlacKindData, bitsPerSample)) != 16 ||
      blockSize == 0 || totalSamples == 0) {
    return nullptr;
  }
  // Every point but the closing one names a frame, which starts at a multiple of blockSize.
  const std::vector<std::uint64_t> offsets = SeekPointFileOffsets(seekPoints);
  std::vector<FlacEntry> entries;
  for (std::size_t i = 0; i < seekPoints.size(); ++i) {
    const std::uint32_t firstSample = seekPoints[i].firstSample;
    if (firstSample >= totalSamples) break;
    if (firstSample % blockSize != 0) return nullptr;
    entries.push_back({firstSample / blockSize, offsets[i]});
  }
  auto decoder = std::make_unique<FlacFrameDecoder>(file, blockSize, totalSamples, std::move(entries));
  if (!decoder->Start()) return nullptr;
  return std::make_unique<DecodedAudioSource>(std::move(decoder), blockSize, totalSamples, kCachedFrames);
}

}  // namespace nimbrova
