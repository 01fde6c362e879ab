#include "disc/flac_source.h"

#include "common/bytes.h"
#include "disc/decoded_audio_test_util.h"
#include "disc/disc.h"
#include "disc/memory_file_test_util.h"
#include "protocol/protocol.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

using testing_audio::Bytes;
using testing_audio::kSectorBytes;
using testing_files::MemoryFile;

// A FLAC file as the client describes it: every frame's first sample and offset, found
// with libFLAC's decode position, and STREAMINFO.
struct FlacLayout {
  std::vector<SeekPoint> frames;
  FLAC__StreamMetadata_StreamInfo info{};
};

FLAC__StreamDecoderWriteStatus KeepFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*,
                                         void* data) {
  static_cast<FlacLayout*>(data)->frames.push_back({static_cast<std::uint32_t>(frame->header.number.sample_number), 0});
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void KeepStreamInfo(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) static_cast<FlacLayout*>(data)->info = metadata->data.stream_info;
}

void IgnoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

FlacLayout ScanFlac(const std::string& path) {
  FlacLayout layout;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  EXPECT_EQ(FLAC__stream_decoder_init_file(decoder, path.c_str(), KeepFrame, KeepStreamInfo, IgnoreError, &layout),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_metadata(decoder));
  for (;;) {
    FLAC__uint64 start = 0;
    EXPECT_TRUE(FLAC__stream_decoder_get_decode_position(decoder, &start));
    const std::size_t before = layout.frames.size();
    if (!FLAC__stream_decoder_process_single(decoder) || layout.frames.size() == before) break;
    layout.frames.back().byteOffset = static_cast<std::uint32_t>(start);
  }
  FLAC__stream_decoder_delete(decoder);
  return layout;
}

// The seek points the client sends: every spacing-th frame, then {totalSamples, size}.
std::vector<SeekPoint> ThinnedPoints(const FlacLayout& layout, std::size_t spacing, std::uint64_t fileSize) {
  std::vector<SeekPoint> points;
  for (std::size_t i = 0; i < layout.frames.size(); i += spacing) points.push_back(layout.frames[i]);
  points.push_back({static_cast<std::uint32_t>(layout.info.total_samples), static_cast<std::uint32_t>(fileSize)});
  return points;
}

std::array<std::uint8_t, kKindDataSize> FlacKind(const FLAC__StreamMetadata_StreamInfo& info, std::size_t pointCount,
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

Bytes ReferencePcm(const std::string& path) {
  return testing_audio::CommandOutput("flac -d -s --force-raw-format --endian=little --sign=signed -c '" + path + "'");
}

// A file of tests/data/flac with its layout, reference PCM and the client's description.
struct FlacCase {
  std::string path;
  FlacLayout layout;
  Bytes pcm;
  std::vector<SeekPoint> points;
  std::array<std::uint8_t, kKindDataSize> kind{};
};

FlacCase LoadCase(const std::string& name, std::size_t spacing) {
  FlacCase c;
  c.path = testing_audio::TestDataPath("flac/" + name);
  c.layout = ScanFlac(c.path);
  c.pcm = ReferencePcm(c.path);
  c.points = ThinnedPoints(c.layout, spacing, testing_audio::ReadFileBytes(c.path).size());
  c.kind = FlacKind(c.layout.info, c.points.size(), spacing);
  return c;
}

struct FlacFile {
  const char* name;
  std::size_t spacing;      // frames between seek points
  std::uint64_t frames;     // what the file holds, to be sure the scan saw them all
};

class FlacSourceTest : public ::testing::TestWithParam<FlacFile> {};

TEST_P(FlacSourceTest, ReadsGiveTheReferencePcm) {
  const FlacCase c = LoadCase(GetParam().name, GetParam().spacing);
  ASSERT_EQ(c.layout.frames.size(), GetParam().frames);
  ASSERT_EQ(c.pcm.size(), c.layout.info.total_samples * 4);
  MemoryFile file(testing_audio::ReadFileBytes(c.path));
  testing_audio::ExpectReadsGivePcm([&] { return OpenFlacSectorSource(file, c.kind, c.points); }, c.pcm);
}

INSTANTIATE_TEST_SUITE_P(Files, FlacSourceTest,
                         ::testing::Values(FlacFile{"cellar__subset01-blocksize4096.flac", 1, 76},
                                           FlacFile{"cellar__subset01-blocksize4096.flac", 10, 76},
                                           FlacFile{"taglib__sinewave.flac", 10, 39},
                                           FlacFile{"whipper__track.flac", 1, 2}),
                         [](const ::testing::TestParamInfo<FlacFile>& info) {
                           std::string name = std::string(info.param.name).substr(0, 6);
                           return name + "_spacing" + std::to_string(info.param.spacing);
                         });

TEST(FlacSource, OpenSectorSourceServesImageKind7) {
  const FlacCase c = LoadCase("whipper__track.flac", 1);
  DiscDescription description;
  description.imageKind = kImageKindFlac;
  description.kindData = c.kind;
  description.seekPoints = c.points;
  description.imageFile = std::make_unique<MemoryFile>(testing_audio::ReadFileBytes(c.path));
  const auto source = OpenSectorSource(description);
  ASSERT_NE(source, nullptr);
  testing_audio::ExpectSequentialReads(*source, c.pcm, kSectorBytes);
}

// A description the file does not match, or that the source cannot serve, opens nothing.
TEST(FlacSource, RefusesDescriptionsTheFileDoesNotMatch) {
  const FlacCase c = LoadCase("taglib__sinewave.flac", 10);
  MemoryFile file(testing_audio::ReadFileBytes(c.path));
  testing_audio::ExpectRefusals(
      [&](const auto& kind, auto points) { return OpenFlacSectorSource(file, kind, points); }, c.kind, c.points,
      {
          {"mono", [](auto& k, auto&) { StoreLE32(k.data() + offsetof(FlacKindData, channels), 1); }},
          {"24 bits", [](auto& k, auto&) { StoreLE32(k.data() + offsetof(FlacKindData, bitsPerSample), 24); }},
          {"block size not STREAMINFO's",
           [](auto& k, auto&) { StoreLE32(k.data() + offsetof(FlacKindData, blockSize), 4608); }},
          {"sample count not STREAMINFO's",
           [](auto& k, auto&) { StoreLE64(k.data() + offsetof(FlacKindData, totalSamples), 156557); }},
          {"seek point inside a frame", [](auto&, auto& p) { p[1].firstSample += 1; }},
          {"no seek points", [](auto&, auto& p) { p.clear(); }},
      });
}

// Bytes flipped in the middle of one frame: the sectors that hold any of its samples fail,
// every other sector still reads right, in order and out of it (reads after the frame
// decode through it from the seek point before it).
TEST(FlacSource, DamagedFrameFailsOnlyItsSectors) {
  const FlacCase c = LoadCase("cellar__subset01-blocksize4096.flac", 10);
  constexpr std::size_t kDamaged = 25;
  const std::uint64_t start = c.layout.frames[kDamaged].byteOffset;
  const std::uint64_t end = c.layout.frames[kDamaged + 1].byteOffset;
  MemoryFile file(testing_audio::ReadFileBytes(c.path));
  for (std::uint64_t i = start + (end - start) / 2; i < start + (end - start) / 2 + 8; ++i) file.bytes()[i] ^= 0x5A;

  const std::uint64_t firstByte = std::uint64_t{c.layout.frames[kDamaged].firstSample} * 4;
  const std::uint64_t endByte = std::uint64_t{c.layout.frames[kDamaged + 1].firstSample} * 4;
  const std::uint64_t sectors = c.pcm.size() / kSectorBytes;
  const auto check = [&](const SectorSource& source, std::uint64_t sector) {
    testing_audio::ExpectSectorFailsOnlyWhenDamaged(source, c.pcm, sector, firstByte, endByte);
  };
  const auto forward = OpenFlacSectorSource(file, c.kind, c.points);
  ASSERT_NE(forward, nullptr);
  for (std::uint64_t s = 0; s < sectors; ++s) check(*forward, s);
  const auto backward = OpenFlacSectorSource(file, c.kind, c.points);
  for (std::uint64_t s = sectors; s-- > 0;) check(*backward, s);
}

}  // namespace
}  // namespace nimbrova
