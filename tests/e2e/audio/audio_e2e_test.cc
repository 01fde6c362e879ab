// Compressed audio albums end to end: the real nimbrovacmd mounts a cue sheet whose FILE is
// a FLAC or Monkey's Audio file, the real adapter decodes it, and every sector its reader
// returns is compared with the PCM that flac or ffmpeg decode from the same file. Albums
// are made at test time with sox, flac and jmac; the fixtures come from tests/data.
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

constexpr std::size_t kSectorBytes = 2352;

class AudioAlbumTest : public ReadBackFixture {
 protected:
  // Music-like noise: two channels of differently coloured noise with a tone, seconds long.
  void MakeWav(const std::string& name, int seconds) {
    Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", Full(name), "synth",
          std::to_string(seconds), "pinknoise", "brownnoise", "synth", std::to_string(seconds), "sine", "mix", "220-880",
          "vol", "0.5"});
  }
  // The PCM a reference decoder makes of a file: little-endian 16-bit stereo.
  std::string DecodedPcm(const std::string& audio) {
    const std::string raw = Full(audio + ".pcm");
    if (audio.ends_with(".flac")) {
      Tool({"flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o", raw, Full(audio)});
    } else {
      Tool({"ffmpeg", "-v", "error", "-y", "-i", Full(audio), "-f", "s16le", "-acodec", "pcm_s16le", raw});
    }
    return ReadWholeFile(raw);
  }
  // A three-track sheet with CD-TEXT over an audio file; track starts in sectors.
  void WriteSheet(const std::string& sheet, const std::string& audio, std::uint32_t second, std::uint32_t third) {
    auto msf = [](std::uint32_t s) {
      char text[16];
      std::snprintf(text, sizeof(text), "%02u:%02u:%02u", s / 4500, s / 75 % 60, s % 75);
      return std::string(text);
    };
    Write(sheet, "TITLE \"Noise Album\"\nPERFORMER \"The Generators\"\nFILE \"" + audio + "\" WAVE\n"
                 "  TRACK 01 AUDIO\n    TITLE \"Pink\"\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    TITLE \"Brown\"\n    INDEX 01 " + msf(second) + "\n"
                 "  TRACK 03 AUDIO\n    TITLE \"Mixed\"\n    INDEX 00 " + msf(third - 75) + "\n"
                 "    INDEX 01 " + msf(third) + "\n");
  }
  // Every track, then reads in random order that start and end anywhere (inside frames),
  // equal the reference PCM.
  void ExpectPlaysBack(const std::string& pcm, const std::vector<std::uint32_t>& starts, std::uint32_t seed) {
    const std::uint32_t sectors = static_cast<std::uint32_t>(pcm.size() / kSectorBytes);
    nlohmann::json info;
    ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
    ASSERT_EQ(info.at("sectorCount"), sectors);
    for (std::size_t t = 0; t < starts.size(); ++t) {
      const std::uint32_t end = t + 1 < starts.size() ? starts[t + 1] : sectors;
      const std::string track = Read({"--track", std::to_string(t + 1)});
      const std::string expected = pcm.substr(std::size_t{starts[t]} * kSectorBytes,
                                              std::size_t{end - starts[t]} * kSectorBytes);
      EXPECT_TRUE(track == expected) << "track " << t + 1 << ": " << FirstDifference(track, expected);
    }
    std::mt19937 random(seed);
    for (int i = 0; i < 12; ++i) {
      const std::uint32_t lba = std::uniform_int_distribution<std::uint32_t>(0, sectors - 1)(random);
      const std::uint32_t count = std::uniform_int_distribution<std::uint32_t>(1, std::min(sectors - lba, 40u))(random);
      const std::string got = Read({"--lba", std::to_string(lba), "--count", std::to_string(count)});
      const std::string expected = pcm.substr(std::size_t{lba} * kSectorBytes, std::size_t{count} * kSectorBytes);
      EXPECT_TRUE(got == expected) << "lba " << lba << " count " << count << ": " << FirstDifference(got, expected);
    }
  }
  // The seek table cache's files under the root.
  std::vector<std::filesystem::path> CacheFiles() const {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder = std::filesystem::path(root_.path()) / "cache" / "Nimbrova Lite" / "seektable";
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    return files;
  }
};

std::uint64_t Inode(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(AudioAlbumTest, FlacAlbumWithCdTextPlaysBackAsFlacDecodesIt) {
  MakeWav("album.wav", 40);
  Tool({"flac", "-s", "-5", "-o", Full("album.flac"), Full("album.wav")});
  WriteSheet("album.cue", "album.flac", 13 * 75 + 37, 27 * 75 + 2);
  Mount("album.cue");
  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  EXPECT_EQ(info.at("imageKind"), 7u);
  EXPECT_FALSE(info.at("cdText").is_null());
  ExpectPlaysBack(DecodedPcm("album.flac"), {0, 13 * 75 + 37, 27 * 75 + 2}, 1);

  // The scan was cached; the next mount of the same file is served from the cache without
  // a scan, which would have written the cache file anew.
  const std::vector<std::filesystem::path> cached = CacheFiles();
  ASSERT_EQ(cached.size(), 1u);
  const std::uint64_t inode = Inode(cached[0]);
  Mount("album.cue", 2);
  EXPECT_EQ(CacheFiles(), cached);
  EXPECT_EQ(Inode(cached[0]), inode);
}

TEST_F(AudioAlbumTest, MonkeysAudioAlbumPlaysBackAsFfmpegDecodesIt) {
  MakeWav("album.wav", 30);
  for (const char* level : {"c1", "c2", "c4"}) {
    SCOPED_TRACE(level);
    Tool({"jmac", level, Full("album.wav"), Full("album.ape")});
    WriteSheet("album.cue", "album.ape", 11 * 75 + 5, 20 * 75 + 70);
    Mount("album.cue");
    nlohmann::json info;
    ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
    EXPECT_EQ(info.at("imageKind"), 8u);
    ExpectPlaysBack(DecodedPcm("album.ape"), {0, 11 * 75 + 5, 20 * 75 + 70}, 2);
  }
}

// Files nobody here made: CD audio FLAC and Monkey's Audio files of other encoders.
TEST_F(AudioAlbumTest, FixtureFilesPlayBackAsTheReferenceDecodesThem) {
  for (const char* fixture : {"flac/cellar__subset01-blocksize4096.flac", "flac/cellar__uncommon08-blocksize65535.flac",
                              "flac/taglib__sinewave.flac", "flac/mewkiz__220014.flac",
                              "ape/taglib__mac-399.ape", "ape/taglib__mac-396.ape"}) {
    SCOPED_TRACE(fixture);
    const std::string name = std::filesystem::path(fixture).filename().string();
    std::filesystem::copy_file(FixturesDir() + "/" + fixture, Full(name),
                               std::filesystem::copy_options::overwrite_existing);
    Write("fixture.cue", "FILE \"" + name + "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    Mount("fixture.cue");
    const std::string pcm = DecodedPcm(name);
    ExpectPlaysBack(pcm.substr(0, pcm.size() / kSectorBytes * kSectorBytes), {0}, 3);
  }
}

}  // namespace
}  // namespace nimbrova::e2e
