/*
 * Checks that OpenApeSectorSource gives the same PCM as a reference decoder. Each case reads an
 * APE file's bytes and takes its reference PCM either from ffmpeg or from the WAV that jmac
 * encoded. ParseApe supplies the file's seek points and kind record, and every read is compared
 * with the reference. Other cases change one field of a valid description and expect a refusal, or
 * damage one frame and expect only its sectors to fail. The cases run ffmpeg, sox and jmac through
 * the shell.
 */
#include "disc/ape_source.h"

#include "common/bytes.h"
#include "disc/audio_layout_test_util.h"
#include "disc/decoded_audio_test_util.h"
#include "disc/disc.h"
#include "disc/memory_file_test_util.h"
#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

using testing_audio::Bytes;
using testing_audio::kSectorBytes;
using testing_files::MemoryFile;

// One test file: its bytes, the reference PCM, and the seek points and kind record parsed from
// those bytes.
struct ApeCase {
  std::string path;
  Bytes file;
  Bytes pcm;
  std::vector<SeekPoint> points;
  std::array<std::uint8_t, kKindDataSize> kind{};
};

// ffmpeg decodes to raw signed 16-bit little-endian, which is the layout the source produces: 4
// bytes per stereo block.
ApeCase LoadCase(const std::string& name) {
  ApeCase c;
  c.path = testing_audio::TestDataPath("ape/" + name);
  c.file = testing_audio::ReadFileBytes(c.path);
  c.pcm = testing_audio::CommandOutput("ffmpeg -v error -i '" + c.path + "' -f s16le -");
  const testing_audio::ApeLayout layout = testing_audio::ParseApe(c.file);
  c.points = layout.points;
  c.kind = layout.kind;
  return c;
}

struct ApeFile {
  const char* name;
  std::uint32_t totalBlocks;  // what ffmpeg decodes
};

class ApeSourceTest : public ::testing::TestWithParam<ApeFile> {};

TEST_P(ApeSourceTest, ReadsGiveTheReferencePcm) {
  const ApeCase c = LoadCase(GetParam().name);
  // This confirms ffmpeg decoded the expected number of blocks before any comparison; 156556
  // blocks should give 626224 bytes.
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
                           // The test name is the text before the first '_' plus the three digits
                           // after "mac-", so "taglib__mac-399.ape" becomes "taglib_399".
                           std::string name = info.param.name;
                           return name.substr(0, name.find('_')) + "_" + name.substr(name.find("mac-") + 4, 3);
                         });

// Ten seconds of noise through jmac at a level: six frames (two at the insane level's
// larger frames), their data at every offset within a 32-bit word, and the filters each
// level adds. The reference is the PCM that went in.
class JmacLevelTest : public ::testing::TestWithParam<int> {};

TEST_P(JmacLevelTest, ReadsGiveTheEncodedPcm) {
  // The folder name carries the level and a random number, so the five levels, and repeated runs,
  // each write to their own folder.
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) /
      ("nimbrova-ape-c" + std::to_string(GetParam()) + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  const std::string wav = (folder / "noise.wav").string(), ape = (folder / "noise.ape").string();
  // sox writes ten seconds of pink noise at 44100 Hz, 16-bit stereo. That is 441000 blocks, the
  // 1764000 bytes asserted below.
  ASSERT_EQ(std::system(("sox -n -r 44100 -b 16 -c 2 '" + wav + "' synth 10 pinknoise vol 0.5 >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("jmac c" + std::to_string(GetParam()) + " '" + wav + "' '" + ape + "' >/dev/null 2>&1").c_str()), 0);
  // The WAV's samples as raw signed 16-bit little-endian, the same layout as the source's PCM.
  const Bytes pcm = testing_audio::CommandOutput("sox '" + wav + "' -t raw -e signed -b 16 -L -");
  ASSERT_EQ(pcm.size(), 441000u * 4);
  const Bytes bytes = testing_audio::ReadFileBytes(ape);
  // The folder is removed once the bytes are in memory, before any assertion below can end the
  // test early.
  std::filesystem::remove_all(folder);
  const testing_audio::ApeLayout layout = testing_audio::ParseApe(bytes);
  MemoryFile file(bytes);
  testing_audio::ExpectReadsGivePcm([&] { return OpenApeSectorSource(file, layout.kind, layout.points); }, pcm);
}

// Each parameter becomes jmac's c1 to c5 argument.
INSTANTIATE_TEST_SUITE_P(Levels, JmacLevelTest, ::testing::Values(1, 2, 3, 4, 5),
                         [](const ::testing::TestParamInfo<int>& info) { return "c" + std::to_string(info.param); });

// This case goes through the generic OpenSectorSource with the Monkey's Audio image kind, rather
// than calling OpenApeSectorSource directly.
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
  // Each entry changes one field of a valid kind record or seek table and expects null.
  // compressionLevel 5 appears as 6000 because the decoder's compression type is (level + 1) *
  // 1000.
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
             // Three frames of 73728 blocks hold 221184 blocks, so 221185 is one more than they
             // hold. The closing point and totalBlocks change together, so only the capacity check
             // rejects this case.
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
  // Eight bytes in the middle of frame 1 are XORed with 0x5A, which the decoder's CRC check should
  // catch.
  for (std::uint64_t i = start + (end - start) / 2; i < start + (end - start) / 2 + 8; ++i) file.bytes()[i] ^= 0x5A;
  const auto source = OpenApeSectorSource(file, c.kind, c.points);
  ASSERT_NE(source, nullptr);
  // The first sample of frames 1 and 2, times 4 bytes, bounds the PCM bytes that frame 1 decodes
  // to.
  const std::uint64_t firstByte = std::uint64_t{c.points[1].firstSample} * 4;
  const std::uint64_t endByte = std::uint64_t{c.points[2].firstSample} * 4;
  // Every whole sector of the reference is read, both inside and outside the damaged frame's
  // range.
  for (std::uint64_t sector = 0; sector < c.pcm.size() / kSectorBytes; ++sector) {
    testing_audio::ExpectSectorFailsOnlyWhenDamaged(*source, c.pcm, sector, firstByte, endByte);
  }
}

}  // namespace
}  // namespace nimbrova
