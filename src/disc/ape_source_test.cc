#include "disc/ape_source.h"

#include "common/bytes.h"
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
using testing_files::MemoryFile;

// MAC_FORMAT_FLAG_* of the old header.
constexpr std::uint16_t kFlag8Bit = 1;
constexpr std::uint16_t kFlagPeakLevel = 4;
constexpr std::uint16_t kFlag24Bit = 8;
constexpr std::uint16_t kFlagSeekElements = 16;
constexpr std::uint16_t kFlagCreateWavHeader = 32;

// A Monkey's Audio file as the client describes it, from its header and seek table:
// one point per frame and the closing point {totalBlocks, file size}.
struct ApeCase {
  std::string path;
  Bytes file;
  Bytes pcm;
  std::vector<SeekPoint> points;
  std::array<std::uint8_t, kKindDataSize> kind{};
};

ApeCase LoadCase(const std::string& name) {
  ApeCase c;
  c.path = testing_audio::TestDataPath("ape/" + name);
  c.file = testing_audio::ReadFileBytes(c.path);
  c.pcm = testing_audio::CommandOutput("ffmpeg -v error -i '" + c.path + "' -f s16le -");
  const std::uint8_t* f = c.file.data();
  EXPECT_EQ(LoadBE32(f), 0x4D414320u);  // "MAC "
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
  for (std::uint32_t i = 0; i < frames; ++i) c.points.push_back({i * blocksPerFrame, LoadLE32(f + seekAt + 4 * i)});
  c.points.push_back({totalBlocks, static_cast<std::uint32_t>(c.file.size())});
  std::uint8_t* k = c.kind.data();
  StoreLE32(k + offsetof(ApeKindData, seekPointCount), static_cast<std::uint32_t>(c.points.size()));
  StoreLE32(k + offsetof(ApeKindData, totalBlocks), totalBlocks);
  StoreLE32(k + offsetof(ApeKindData, firstFrameOffset), firstFrame);
  StoreLE32(k + offsetof(ApeKindData, blocksPerFrame), blocksPerFrame);
  StoreLE32(k + offsetof(ApeKindData, bytesPerFrame), blocksPerFrame * 4);
  StoreLE16(k + offsetof(ApeKindData, formatVersion), version);
  StoreLE16(k + offsetof(ApeKindData, bitsPerSample), bits);
  StoreLE16(k + offsetof(ApeKindData, channels), channels);
  StoreLE16(k + offsetof(ApeKindData, compressionLevel), static_cast<std::uint16_t>(compression / 1000 - 1));
  return c;
}

struct ApeFile {
  const char* name;
  std::uint32_t totalBlocks;  // what ffmpeg decodes
};

class ApeSourceTest : public ::testing::TestWithParam<ApeFile> {};

TEST_P(ApeSourceTest, ReadsGiveTheReferencePcm) {
  const ApeCase c = LoadCase(GetParam().name);
  ASSERT_EQ(c.pcm.size(), std::size_t{GetParam().totalBlocks} * 4);
  MemoryFile file(c.file);
  testing_audio::ExpectReadsGivePcm([&] { return OpenApeSectorSource(file, c.kind, c.points); }, c.pcm);
}

// taglib's file is a tone in three frames whose offsets are not 4-byte aligned to the
// first (skips 1 and 3); the others are silence, mutagen's with a stored WAV header and
// taglib's 3.96 file in the old header layout.
INSTANTIATE_TEST_SUITE_P(Files, ApeSourceTest,
                         ::testing::Values(ApeFile{"taglib__mac-399.ape", 156556}, ApeFile{"mutagen__mac-399.ape", 162496},
                                           ApeFile{"taglib__mac-396.ape", 162496}),
                         [](const ::testing::TestParamInfo<ApeFile>& info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('_')) + "_" + name.substr(name.find("mac-") + 4, 3);
                         });

TEST(ApeSource, OpenSectorSourceServesImageKind8) {
  const ApeCase c = LoadCase("taglib__mac-399.ape");
  DiscDescription description;
  description.imageKind = kImageKindMonkeysAudio;
  description.kindData = c.kind;
  description.seekPoints = c.points;
  description.imageFile = std::make_unique<MemoryFile>(c.file);
  const auto source = OpenSectorSource(description);
  ASSERT_NE(source, nullptr);
  testing_audio::ExpectRandomReads(*source, c.pcm, 3, 20);
}

TEST(ApeSource, RefusesDescriptionsItCannotServe) {
  const ApeCase c = LoadCase("taglib__mac-399.ape");
  MemoryFile file(c.file);
  testing_audio::ExpectRefusals(
      [&](const auto& kind, auto points) { return OpenApeSectorSource(file, kind, points); }, c.kind, c.points,
      {
          {"mono", [](auto& k, auto&) { StoreLE16(k.data() + offsetof(ApeKindData, channels), 1); }},
          {"24 bits", [](auto& k, auto&) { StoreLE16(k.data() + offsetof(ApeKindData, bitsPerSample), 24); }},
          {"version 3.80", [](auto& k, auto&) { StoreLE16(k.data() + offsetof(ApeKindData, formatVersion), 3800); }},
          {"compression level 6000",
           [](auto& k, auto&) { StoreLE16(k.data() + offsetof(ApeKindData, compressionLevel), 5); }},
          {"frame not at i * blocksPerFrame", [](auto&, auto& p) { p[1].firstSample -= 1; }},
          {"closing point not totalBlocks", [](auto&, auto& p) { p.back().firstSample -= 1; }},
          {"more blocks than the frames hold",
           [](auto& k, auto& p) {
             p.back().firstSample = 3 * 73728 + 1;
             StoreLE32(k.data() + offsetof(ApeKindData, totalBlocks), p.back().firstSample);
           }},
          {"no closing point", [](auto&, auto& p) { p.resize(1); }},
      });
}

// Bytes flipped in the middle of the second frame: its sectors fail (the frame's CRC),
// the sectors of the other frames read right.
TEST(ApeSource, DamagedFrameFailsOnlyItsSectors) {
  const ApeCase c = LoadCase("taglib__mac-399.ape");
  MemoryFile file(c.file);
  const std::uint64_t start = c.points[1].byteOffset, end = c.points[2].byteOffset;
  for (std::uint64_t i = start + (end - start) / 2; i < start + (end - start) / 2 + 8; ++i) file.bytes()[i] ^= 0x5A;
  const auto source = OpenApeSectorSource(file, c.kind, c.points);
  ASSERT_NE(source, nullptr);
  const std::uint64_t firstByte = std::uint64_t{c.points[1].firstSample} * 4;
  const std::uint64_t endByte = std::uint64_t{c.points[2].firstSample} * 4;
  for (std::uint64_t sector = 0; sector < c.pcm.size() / kSectorBytes; ++sector) {
    testing_audio::ExpectSectorFailsOnlyWhenDamaged(*source, c.pcm, sector, firstByte, endByte);
  }
}

}  // namespace
}  // namespace nimbrova
