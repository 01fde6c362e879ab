// Mounted discs read back through the adapter, sector by sector, with the real
// nimbrovacmd, nimbrova-adapter and its reader, and compared with what tools nobody here
// wrote make of the same images: the files themselves, xorriso listing a read-back
// image, bchunk's tracks of a cue/bin set, cd-info's TOC of the same sheet.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

class ReadBackTest : public ReadBackFixture {
 protected:
  RunResult Reader(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {AdapterPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--root", root_.path()});
    return RunProgram(argv, root_.path());
  }
};

// A mounted ISO read back whole is the file, and xorriso reads the same files from it.
TEST_F(ReadBackTest, IsoImageReadsBackAsTheFile) {
  std::string numbers;
  for (int i = 1; i <= 40000; ++i) numbers += std::to_string(i) + "\n";
  ASSERT_TRUE(MakeIso(Full("disc.iso"), {{"numbers.txt", numbers}, {"readme.txt", "read me\n"}}));
  Mount("disc.iso");
  const std::string back = Read({});
  const std::string original = ReadWholeFile(Full("disc.iso"));
  EXPECT_TRUE(back == original) << FirstDifference(back, original);
  Write("back.iso", back);
  const RunResult listing = Tool({"xorriso", "-indev", Full("back.iso"), "-find", "/", "-type", "f"});
  EXPECT_NE(listing.out.find("'/numbers.txt'"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("'/readme.txt'"), std::string::npos) << listing.out;
  Tool({"xorriso", "-osirrox", "on", "-indev", Full("back.iso"), "-extract",
                                    "/numbers.txt", Full("numbers.txt")});
  EXPECT_EQ(ReadWholeFile(Full("numbers.txt")), numbers);

  // A part of it, and its raw sectors: the user data sits at 16 in each mode-1 sector.
  EXPECT_EQ(Read({"--lba", "16", "--count", "2"}), original.substr(16 * 2048, 2 * 2048));
  const std::string raw = Read({"--lba", "16", "--count", "2", "--raw"});
  ASSERT_EQ(raw.size(), 2u * 2352);
  EXPECT_EQ(raw.substr(16, 2048), original.substr(16 * 2048, 2048));
  EXPECT_EQ(raw.substr(2352 + 16, 2048), original.substr(17 * 2048, 2048));
}

// The raw mode-1 fixture read raw is the file; the same disc stored as its user data
// alone reads raw as the original too: sync, headers, EDC and ECC generated here equal
// those the fixture's own tools wrote.
TEST_F(ReadBackTest, RawSectorsOfUserDataAreGeneratedExactly) {
  const std::string original = ReadWholeFile(FixturesDir() + "/raw/libcdio__isofs-m1.bin");
  ASSERT_EQ(original.size() % 2352, 0u);
  Write("isofs-m1.bin", original);
  std::string userData;
  for (std::size_t at = 0; at < original.size(); at += 2352) userData += original.substr(at + 16, 2048);
  Write("isofs-m1.iso", userData);

  Mount("isofs-m1.bin", 1);
  Mount("isofs-m1.iso", 2);
  const std::string raw = Read({"--raw"}, 0);
  EXPECT_TRUE(raw == original) << "stored raw: " << FirstDifference(raw, original);
  const std::string generated = Read({"--raw"}, 1);
  EXPECT_TRUE(generated == original) << "generated: " << FirstDifference(generated, original);
  EXPECT_EQ(Read({}, 0), userData);
}

// Each track of a mixed cue/bin set read with --track is what bchunk writes for it: the
// data track's user data, the audio track's PCM; the data track read raw is its sectors
// as the set stores them.
TEST_F(ReadBackTest, TracksOfACueBinSetAreWhatBchunkWrites) {
  const std::string data = ReadWholeFile(FixturesDir() + "/raw/libcdio__isofs-m1.bin");
  Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", "-t", "raw",
        Full("tone.raw"), "synth", "3", "sine", "440"});
  std::string audio = ReadWholeFile(Full("tone.raw"));
  audio.resize((audio.size() + 2351) / 2352 * 2352, '\0');
  Write("mixed.bin", data + audio);
  const std::uint64_t dataSectors = data.size() / 2352;
  auto msf = [](std::uint64_t sectors) {
    char text[16];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(sectors / 4500),
                  static_cast<unsigned>(sectors / 75 % 60), static_cast<unsigned>(sectors % 75));
    return std::string(text);
  };
  Write("mixed.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    INDEX 01 " + msf(dataSectors) + "\n");
  Mount("mixed.cue");

  Tool({"bchunk", Full("mixed.bin"), Full("mixed.cue"), Full("plain")});
  const std::string track1 = Read({"--track", "1"});
  const std::string expected1 = ReadWholeFile(Full("plain01.iso"));
  EXPECT_TRUE(track1 == expected1) << FirstDifference(track1, expected1);
  // bchunk writes a mode-1 track's user data whatever -r says; its raw sectors are the
  // stored ones.
  const std::string rawTrack1 = Read({"--track", "1", "--raw"});
  EXPECT_TRUE(rawTrack1 == data) << FirstDifference(rawTrack1, data);
  const std::string track2 = Read({"--track", "2"});
  const std::string expected2 = ReadWholeFile(Full("plain02.cdr"));
  EXPECT_TRUE(track2 == expected2) << FirstDifference(track2, expected2);
}

// A data track followed by an audio track whose pregap the sheet leaves unstored: the TOC
// counts the pregap to the data track, but its sectors are audio. --track 1 is the ISO
// xorriso wrote, and the whole disc is the ISO's user data, the pregap's silence as raw
// sectors and the WAV's PCM.
TEST_F(ReadBackTest, DataTrackEndsWhereTheNextTracksPregapBegins) {
  ASSERT_TRUE(MakeIso(Full("data.iso"), {{"readme.txt", "read me\n"}}));
  Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Full("tone.wav"), "synth", "2", "sine", "440"});
  const std::string iso = ReadWholeFile(Full("data.iso"));
  const std::string pcm = ReadWholeFile(Full("tone.wav")).substr(44);
  ASSERT_EQ(pcm.size() % 2352, 0u);
  Write("pregap.cue", "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                      "FILE \"tone.wav\" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
  Mount("pregap.cue");

  const std::string track1 = Read({"--track", "1"});
  EXPECT_TRUE(track1 == iso) << FirstDifference(track1, iso);
  const std::string track2 = Read({"--track", "2"});
  EXPECT_TRUE(track2 == pcm) << FirstDifference(track2, pcm);
  const std::string whole = Read({});
  const std::string expected = iso + std::string(150 * 2352, '\0') + pcm;
  EXPECT_TRUE(whole == expected) << FirstDifference(whole, expected);
}

// The TOC answer of a sheet agrees with cd-info's reading of the same sheet: track
// numbers, types, starts and the lead-out.
TEST_F(ReadBackTest, TocAgreesWithCdInfo) {
  for (const char* name : {"cdda", "isofs-m1"}) {
    SCOPED_TRACE(name);
    const std::string base = FixturesDir() + "/cue/libcdio/" + name;
    // cd-info and our loader both look for the sheet's own name with .bin beside it.
    Write(std::string(name) + ".cue", ReadWholeFile(base + ".cue"));
    Write(std::string(name) + ".bin", ReadWholeFile(base + ".bin"));
    Mount(std::string(name) + ".cue");
    const RunResult cdInfo = Tool({"cd-info", "--no-device-info", "--cue-file", Full(std::string(name) + ".cue")});
    std::map<int, CdInfoTrack> theirs = CdInfoTracks(cdInfo.out);
    ASSERT_FALSE(theirs.empty()) << cdInfo.out;
    const nlohmann::json toc = ReadToc(0);
    ASSERT_TRUE(toc.is_object());
    ASSERT_EQ(toc.at("tracks").size(), theirs.size());
    for (const nlohmann::json& track : toc.at("tracks")) {
      const int number = track.at("track").get<int>();
      ASSERT_EQ(theirs.count(number), 1u) << "track " << number;
      EXPECT_EQ(track.at("lba").get<std::int64_t>(), theirs[number].lsn) << "track " << number;
      if (number != 170) {
        EXPECT_EQ((track.at("control").get<int>() & 4) != 0, theirs[number].data);
      }
    }
    // The MSF form says the same, 150 sectors later.
    const nlohmann::json tocMsf = ReadToc(0, true);
    const nlohmann::json& first = tocMsf.at("tracks").at(0);
    EXPECT_EQ(first.at("min").get<int>() * 4500 + first.at("sec").get<int>() * 75 + first.at("frame").get<int>() - 150,
              theirs.begin()->second.lsn);
    RunNimbrovacmd(root_, {"-u:1"});
  }
}

// A WAVE sheet's audio tracks are the slices of the WAV file's PCM.
TEST_F(ReadBackTest, WaveSheetTracksAreSlicesOfThePcm) {
  Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Full("album.wav"), "synth", "4", "sine", "300", "sine",
        "500"});
  const std::string wav = ReadWholeFile(Full("album.wav"));
  ASSERT_GT(wav.size(), 44u);
  const std::string pcm = wav.substr(44);
  Write("album.cue", "FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    INDEX 01 00:01:30\n");
  Mount("album.cue");
  const std::size_t split = 105 * 2352;  // 00:01:30
  const std::size_t whole = pcm.size() / 2352 * 2352;
  EXPECT_TRUE(Read({"--track", "1"}) == pcm.substr(0, split));
  const std::string track2 = Read({"--track", "2"});
  EXPECT_TRUE(track2 == pcm.substr(split, whole - split)) << FirstDifference(track2, pcm.substr(split, whole - split));
}

// WAV files as ffmpeg writes them: a LIST chunk before the samples, and for a stereo
// layout other than front left and right, a WAVE_FORMAT_EXTENSIBLE header. The disc is
// their PCM as ffmpeg decodes it, and the description says where the samples start.
TEST_F(ReadBackTest, WavFilesOfFfmpegReadBackAsTheirPcm) {
  const struct {
    const char* name;
    const char* layout;
    bool extensible;
  } cases[] = {
      {"list", "stereo", false},
      {"extensible", "FL+FC", true},
  };
  int drive = 1;
  for (const auto& c : cases) {
    const std::string wav = std::string(c.name) + ".wav";
    Tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
          std::string("aevalsrc=sin(440*2*PI*t)|0.5*sin(660*2*PI*t):s=44100:d=3.5:c=") + c.layout, "-c:a",
          "pcm_s16le", Full(wav)});
    Tool({"ffmpeg", "-v", "error", "-i", Full(wav), "-f", "s16le", "-c:a", "pcm_s16le", Full(wav + ".pcm")});
    const std::string file = ReadWholeFile(Full(wav));
    const std::string pcm = ReadWholeFile(Full(wav + ".pcm"));
    const std::size_t list = file.find("LIST");
    const std::size_t data = file.find("data");
    ASSERT_TRUE(list != std::string::npos && list < data) << c.name << ": ffmpeg wrote no LIST chunk";
    ASSERT_EQ(file.compare(20, 2, "\xFE\xFF") == 0, c.extensible) << c.name;
    ASSERT_EQ(file.size(), data + 8 + pcm.size()) << c.name;

    Write(std::string(c.name) + ".cue", "FILE \"" + wav + "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    Mount(std::string(c.name) + ".cue", drive);
    const std::string back = Read({}, drive - 1);
    const std::string expected = pcm.substr(0, pcm.size() / 2352 * 2352);
    EXPECT_TRUE(back == expected) << c.name << ": " << FirstDifference(back, expected);
    nlohmann::json info;
    ASSERT_TRUE(ReadDiscInfo(root_, drive - 1, &info)) << c.name;
    EXPECT_EQ(info["kindData"]["dataOffset"], data + 8) << info.dump();
    ++drive;
  }
}

// Errors: an empty drive, no such drive, a range past the disc, each one line and exit 2.
TEST_F(ReadBackTest, ReadErrorsAreOneLineAndExitTwo) {
  ASSERT_TRUE(MakeIso(Full("small.iso"), {{"a.txt", "a\n"}}));
  Mount("small.iso");
  const std::uint64_t sectors = static_cast<std::uint64_t>(FileSize(Full("small.iso"))) / 2048;
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"read", "--drive", "1", "-o", "/dev/null"}, "nimbrova-adapter: drive 1 holds no disc\n"},
      {{"read", "--drive", "5", "-o", "/dev/null"}, "nimbrova-adapter: there is no drive 5\n"},
      {{"read", "--drive", "0", "--lba", std::to_string(sectors), "--count", "1", "-o", "/dev/null"},
       "nimbrova-adapter: reading 1 sector(s) from " + std::to_string(sectors) +
           " failed: sense 05/21/00 (address out of range)\n"},
      {{"read", "--drive", "0", "--track", "2", "-o", "/dev/null"}, "nimbrova-adapter: the disc has no track 2\n"},
      {{"toc", "--drive", "1"}, "nimbrova-adapter: drive 1 holds no disc\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = Reader(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_EQ(result.err, c.message);
  }
}

// A file that shrinks under a mounted disc gives read errors, never stale bytes, and the
// adapter goes on serving the other drive.
TEST_F(ReadBackTest, ShrunkImageGivesReadErrorsAndTheAdapterServesOn) {
  std::string numbers;
  for (int i = 1; i <= 20000; ++i) numbers += std::to_string(i) + "\n";
  ASSERT_TRUE(MakeIso(Full("shrinks.iso"), {{"numbers.txt", numbers}}));
  ASSERT_TRUE(MakeIso(Full("stays.iso"), {{"a.txt", "a\n"}}));
  Mount("shrinks.iso", 1);
  Mount("stays.iso", 2);
  const std::uint64_t sectors = static_cast<std::uint64_t>(FileSize(Full("shrinks.iso"))) / 2048;
  std::filesystem::resize_file(Full("shrinks.iso"), 20 * 2048);
  const RunResult tail = Reader({"read", "--drive", "0", "--lba", std::to_string(sectors - 1), "--count", "1",
                                 "-o", "/dev/null"});
  EXPECT_EQ(tail.exitCode, 2);
  EXPECT_EQ(tail.err, "nimbrova-adapter: reading 1 sector(s) from " + std::to_string(sectors - 1) +
                          " failed: sense 03/11/00 (unrecovered read error)\n");
  EXPECT_EQ(Reader({"read", "--drive", "0", "--raw", "-o", "/dev/null"}).exitCode, 2);
  // What the file still holds reads as before.
  EXPECT_EQ(Read({"--lba", "0", "--count", "20"}, 0), ReadWholeFile(Full("shrinks.iso")));
  EXPECT_EQ(Read({}, 1), ReadWholeFile(Full("stays.iso")));
  EXPECT_EQ(RunNimbrovacmd(root_, {"-l"}).out, "1 D: " + Full("shrinks.iso") + "\n2 E: " + Full("stays.iso") + "\n");
}

}  // namespace
}  // namespace nimbrova::e2e
