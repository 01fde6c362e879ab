/*
 * Checks the FLAC sector source against PCM that the flac command-line tool decodes from the same
 * file. LoadCase scans a file's frames, thins them into seek points and builds the kind record a
 * client would send. The parameterised test compares reads with that reference for several files
 * and seek point spacings. Other tests open the source through OpenSectorSource from a full
 * DiscDescription, change the description one field at a time and expect the open to fail, and
 * damage one frame's bytes to see which sectors fail.
 */
#include "disc/flac_source.h"

#include "common/bytes.h"
#include "disc/audio_layout_test_util.h"
#include "disc/decoded_audio_test_util.h"
#include "disc/disc.h"
#include "disc/memory_file_test_util.h"
#include "protocol/protocol.h"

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
using testing_audio::FlacLayout;
using testing_files::MemoryFile;

// Raw signed 16-bit little-endian samples on stdout: 4 bytes per stereo sample, the layout the
// sector source serves. The path is single-quoted for the shell.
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
  c.layout = testing_audio::ScanFlac(c.path);
  c.pcm = ReferencePcm(c.path);
  // The file size goes in because the closing seek point carries it as its offset.
  c.points = testing_audio::ThinnedPoints(c.layout, spacing, testing_audio::ReadFileBytes(c.path).size());
  // The kind record takes STREAMINFO's fields together with the point count and spacing, so it
  // matches the file unless a test edits it.
  c.kind = testing_audio::FlacKind(c.layout.info, c.points.size(), spacing);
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
  // A frame count known beforehand catches a scan that stopped early, which would give wrong seek
  // points.
  ASSERT_EQ(c.layout.frames.size(), GetParam().frames);
  // 2 channels of 16 bits make 4 bytes per sample.
  ASSERT_EQ(c.pcm.size(), c.layout.info.total_samples * 4);
  MemoryFile file(testing_audio::ReadFileBytes(c.path));
  // A factory rather than a source, so the helper decides when and how often a source is opened.
  testing_audio::ExpectReadsGivePcm([&] { return OpenFlacSectorSource(file, c.kind, c.points); }, c.pcm);
}

// Spacing 1 puts a seek point on every frame. With 10, a read may have to decode up to nine frames
// forward from its point.
INSTANTIATE_TEST_SUITE_P(Files, FlacSourceTest,
                         ::testing::Values(FlacFile{"cellar__subset01-blocksize4096.flac", 1, 76},
                                           FlacFile{"cellar__subset01-blocksize4096.flac", 10, 76},
                                           FlacFile{"taglib__sinewave.flac", 10, 39},
                                           FlacFile{"whipper__track.flac", 1, 2}),
                         [](const ::testing::TestParamInfo<FlacFile>& info) {
                           // The first six characters of the file name plus the spacing, e.g.
                           // "cellar_spacing1" and "cellar_spacing10". The spacing keeps the two
                           // cellar cases apart.
                           std::string name = std::string(info.param.name).substr(0, 6);
                           return name + "_spacing" + std::to_string(info.param.spacing);
                         });

// Goes through the generic OpenSectorSource with imageKind kImageKindFlac, so kindData, seekPoints
// and imageFile must all reach the FLAC source from the description.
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
  // Each named entry edits the kind record or the seek point list; the 4608 and 156557 are values
  // the names mark as not STREAMINFO's. Moving point 1 by one sample leaves it off any frame
  // start.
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
  // Frame 25 of the 76; its bytes run to the next frame's offset.
  constexpr std::size_t kDamaged = 25;
  const std::uint64_t start = c.layout.frames[kDamaged].byteOffset;
  const std::uint64_t end = c.layout.frames[kDamaged + 1].byteOffset;
  MemoryFile file(testing_audio::ReadFileBytes(c.path));
  // Eight bytes are XORed from the middle of the frame, so its header is untouched and only its
  // contents are corrupt.
  for (std::uint64_t i = start + (end - start) / 2; i < start + (end - start) / 2 + 8; ++i) file.bytes()[i] ^= 0x5A;

  // The damaged PCM's byte range. With 4096-sample frames, frame 25 covers bytes 25*4096*4 =
  // 409600 up to 425984.
  const std::uint64_t firstByte = std::uint64_t{c.layout.frames[kDamaged].firstSample} * 4;
  const std::uint64_t endByte = std::uint64_t{c.layout.frames[kDamaged + 1].firstSample} * 4;
  // Integer division: a trailing partial sector is not checked.
  const std::uint64_t sectors = c.pcm.size() / kSectorBytes;
  const auto check = [&](const SectorSource& source, std::uint64_t sector) {
    testing_audio::ExpectSectorFailsOnlyWhenDamaged(source, c.pcm, sector, firstByte, endByte);
  };
  const auto forward = OpenFlacSectorSource(file, c.kind, c.points);
  ASSERT_NE(forward, nullptr);
  for (std::uint64_t s = 0; s < sectors; ++s) check(*forward, s);
  // A second, fresh source, so the reverse pass starts with no decoder position left by the
  // forward one.
  const auto backward = OpenFlacSectorSource(file, c.kind, c.points);
  // Counts from sectors-1 down to 0 without wrapping the unsigned counter.
  for (std::uint64_t s = sectors; s-- > 0;) check(*backward, s);
}

}  // namespace
}  // namespace nimbrova
