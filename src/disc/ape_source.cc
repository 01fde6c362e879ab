#include "disc/ape_source.h"

#include "common/bytes.h"
#include "disc/decoded_audio_source.h"
#include "protocol/protocol.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace nimbrova {

namespace {

// APE frames hold 73728 or 294912 samples (288 KiB or 1.1 MiB of PCM); a read that
// crosses from one into the next needs both.
constexpr std::size_t kCachedFrames = 3;

// The packet libavformat's demuxer hands the decoder: the frame's block count and the
// bytes to skip at its start, both 32-bit little-endian, then the frame's bytes.
constexpr std::size_t kPacketPrefixBytes = 8;

// The first version whose frames the decoder takes in whole bytes as the demuxer forms
// them; older files carry a bit table beside the seek table.
constexpr std::uint16_t kFirstByteAlignedVersion = 3810;
// From this version on the file starts with a descriptor; before it, with the old header.
constexpr std::uint16_t kFirstDescriptorVersion = 3980;

// The file's format flags (MAC_FORMAT_FLAG_*), which the demuxer passes to the decoder in
// its extradata; they are not in kindData. Old header: "MAC ", version (2 bytes),
// compression type (2), flags (2) at 0x08. Descriptor layout: the descriptor's length at
// 0x08, then the header: compression type (2), flags (2). 0 when the file does not start
// with its header (a tag before it); the decoder reads the stream without them.
std::uint16_t ReadFormatFlags(const DiscFile& file, std::uint16_t version) {
  std::uint8_t head[12];
  if (!file.ReadAt(0, head, sizeof(head)) || LoadBE32(head) != 0x4D414320 /* "MAC " */ ||
      LoadLE16(head + 4) != version) {
    return 0;
  }
  if (version < kFirstDescriptorVersion) return LoadLE16(head + 8);
  std::uint8_t flags[2];
  return file.ReadAt(std::uint64_t{LoadLE32(head + 8)} + 2, flags, sizeof(flags)) ? LoadLE16(flags) : 0;
}

// libavcodec reports damaged frames on the process's log; the disc answers them with a
// medium error instead, and the disc core writes to no console.
void QuietLibavLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

class ApeFrameDecoder final : public AudioFrameDecoder {
 public:
  // frameOffsets: where each frame starts, then the end of the last one.
  ApeFrameDecoder(const DiscFile& file, std::vector<std::uint64_t> frameOffsets, std::uint64_t alignBase)
      : file_(file), frameOffsets_(std::move(frameOffsets)), alignBase_(alignBase) {}
  ~ApeFrameDecoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  ApeFrameDecoder(const ApeFrameDecoder&) = delete;
  ApeFrameDecoder& operator=(const ApeFrameDecoder&) = delete;

  bool Start(std::uint16_t version, std::uint16_t compressionType, std::uint16_t formatFlags);
  bool DecodeFrame(std::uint64_t frame, std::uint32_t sampleCount, std::uint8_t* pcm) override;

 private:
  bool Decode(std::uint64_t frame, std::uint32_t sampleCount, std::uint8_t* pcm);

  const DiscFile& file_;
  const std::vector<std::uint64_t> frameOffsets_;
  const std::uint64_t alignBase_;  // the first frame's offset, from which the data is read in 32-bit words
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

bool ApeFrameDecoder::Start(std::uint16_t version, std::uint16_t compressionType, std::uint16_t formatFlags) {
  QuietLibavLog();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_APE);
  if (codec == nullptr) return false;
  context_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) return false;
  context_->sample_rate = 44100;
  av_channel_layout_default(&context_->ch_layout, 2);
  context_->bits_per_coded_sample = 16;
  // The frame CRC is checked, and a mismatch fails the frame.
  context_->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
  // The extradata the demuxer builds: version, compression type, format flags.
  constexpr int kExtradataBytes = 6;
  context_->extradata = static_cast<std::uint8_t*>(av_mallocz(kExtradataBytes + AV_INPUT_BUFFER_PADDING_SIZE));
  if (context_->extradata == nullptr) return false;
  context_->extradata_size = kExtradataBytes;
  StoreLE16(context_->extradata, version);
  StoreLE16(context_->extradata + 2, compressionType);
  StoreLE16(context_->extradata + 4, formatFlags);
  // A whole frame in one output frame rather than pieces of 4608 samples.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "max_samples", "all", 0);
  const int opened = avcodec_open2(context_, codec, &options);
  av_dict_free(&options);
  return opened == 0;
}

// The packet of frame i as libavformat's demuxer forms it: the frame's data is read in
// 32-bit words counted from the first frame, so it starts at its offset rounded down to
// such a word (the prefix names the bytes skipped), and runs to the next frame's offset
// (the last one to the end of the file), rounded up to whole words.
bool ApeFrameDecoder::Decode(std::uint64_t frame, std::uint32_t sampleCount, std::uint8_t* pcm) {
  const std::uint64_t offset = frameOffsets_[frame];
  const std::uint64_t next = frameOffsets_[frame + 1];
  const bool last = frame + 2 == frameOffsets_.size();
  if (offset < alignBase_ || next <= offset) return false;
  const std::uint32_t skip = static_cast<std::uint32_t>((offset - alignBase_) & 3);
  std::uint64_t dataBytes = next - offset;
  if (last) dataBytes &= ~std::uint64_t{3};
  dataBytes = (dataBytes + skip + 3) & ~std::uint64_t{3};
  // The last frame's words may reach past the end of the file: the packet is cut there.
  const std::uint64_t start = offset - skip;
  const std::uint64_t fileSize = file_.size();
  if (start >= fileSize) return false;
  dataBytes = std::min(dataBytes, fileSize - start);
  if (dataBytes == 0 || dataBytes > (1u << 30)) return false;

  av_packet_unref(packet_);
  if (av_new_packet(packet_, static_cast<int>(kPacketPrefixBytes + dataBytes)) != 0) return false;
  StoreLE32(packet_->data, sampleCount);
  StoreLE32(packet_->data + 4, skip);
  if (!file_.ReadAt(start, packet_->data + kPacketPrefixBytes, static_cast<std::size_t>(dataBytes))) return false;
  if (avcodec_send_packet(context_, packet_) != 0) return false;

  std::uint32_t produced = 0;
  for (;;) {
    const int received = avcodec_receive_frame(context_, frame_);
    if (received == AVERROR(EAGAIN)) break;
    if (received != 0) return false;
    const std::uint32_t samples = static_cast<std::uint32_t>(frame_->nb_samples);
    const bool usable = frame_->format == AV_SAMPLE_FMT_S16P && frame_->ch_layout.nb_channels == 2 &&
                        samples <= sampleCount - produced;
    if (usable) {
      const auto* left = reinterpret_cast<const std::int16_t*>(frame_->data[0]);
      const auto* right = reinterpret_cast<const std::int16_t*>(frame_->data[1]);
      std::uint8_t* out = pcm + std::size_t{produced} * kPcmBytesPerSample;
      for (std::uint32_t i = 0; i < samples; ++i, out += kPcmBytesPerSample) {
        StoreLE16(out, static_cast<std::uint16_t>(left[i]));
        StoreLE16(out + 2, static_cast<std::uint16_t>(right[i]));
      }
      produced += samples;
    }
    av_frame_unref(frame_);
    if (!usable) return false;
  }
  return produced == sampleCount;
}

bool ApeFrameDecoder::DecodeFrame(std::uint64_t frame, std::uint32_t sampleCount, std::uint8_t* pcm) {
  if (Decode(frame, sampleCount, pcm)) return true;
  // What is left of a failed frame must not reach the next one.
  avcodec_flush_buffers(context_);
  return false;
}

}  // namespace

std::unique_ptr<SectorSource> OpenApeSectorSource(const DiscFile& file, std::span<const std::uint8_t> kindData,
                                                  std::span<const SeekPoint> seekPoints) {
  if (kindData.size() < sizeof(ApeKindData) || seekPoints.size() < 2) return nullptr;
  const std::uint8_t* k = kindData.data();
  const std::uint64_t totalBlocks = LoadLE32(k + offsetof(ApeKindData, totalBlocks));
  const std::uint32_t blocksPerFrame = LoadLE32(k + offsetof(ApeKindData, blocksPerFrame));
  const std::uint16_t version = LoadLE16(k + offsetof(ApeKindData, formatVersion));
  const std::uint16_t level = LoadLE16(k + offsetof(ApeKindData, compressionLevel));
  if (LoadLE16(k + offsetof(ApeKindData, channels)) != 2 || LoadLE16(k + offsetof(ApeKindData, bitsPerSample)) != 16 ||
      version < kFirstByteAlignedVersion || level > 4 || blocksPerFrame == 0 ||
      blocksPerFrame > kMaxApeBlocksPerFrame || totalBlocks == 0) {
    return nullptr;
  }
  // One point per frame, frame i at sample i * blocksPerFrame, then the closing point;
  // every frame but the last is whole.
  const std::size_t frames = seekPoints.size() - 1;
  for (std::size_t i = 0; i < frames; ++i) {
    if (seekPoints[i].firstSample != std::uint64_t{i} * blocksPerFrame) return nullptr;
  }
  if (seekPoints[frames].firstSample != totalBlocks || totalBlocks <= std::uint64_t{frames - 1} * blocksPerFrame ||
      totalBlocks > std::uint64_t{frames} * blocksPerFrame) {
    return nullptr;
  }
  std::vector<std::uint64_t> offsets = SeekPointFileOffsets(seekPoints);
  // The closing point holds the file's size cut to 32 bits.
  offsets.back() = file.size();
  const std::uint64_t firstFrameOffset = LoadLE32(k + offsetof(ApeKindData, firstFrameOffset));
  auto decoder = std::make_unique<ApeFrameDecoder>(file, std::move(offsets), firstFrameOffset);
  if (!decoder->Start(version, static_cast<std::uint16_t>((level + 1) * 1000), ReadFormatFlags(file, version))) {
    return nullptr;
  }
  return std::make_unique<DecodedAudioSource>(std::move(decoder), blocksPerFrame, totalBlocks, kCachedFrames);
}

}  // namespace nimbrova
