// Cue sheets end to end: the real nimbrovacmd mounts sheets on a real nimbrova-adapter in
// a temporary system root, and the adapter's description of the disc (extents, full
// TOC, CD-TEXT) is checked and compared with cd-info (libcdio) reading the same sheet.
// Data and audio are made at test time with xorriso and sox; the fixture sheets are
// used where they lie.
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using ExtentRow = std::array<std::uint64_t, 6>;  // sectorMode, rawParts, first, end, bytes, offset

std::vector<ExtentRow> Extents(const nlohmann::json& info) {
  std::vector<ExtentRow> rows;
  for (const nlohmann::json& e : info.at("extents")) {
    rows.push_back({e.at("sectorMode").get<std::uint64_t>(), e.at("rawParts").get<std::uint64_t>(),
                    e.at("firstSector").get<std::uint64_t>(), e.at("endSector").get<std::uint64_t>(),
                    e.at("bytesPerSector").get<std::uint64_t>(), e.at("fileOffset").get<std::uint64_t>()});
  }
  return rows;
}

std::int64_t DescriptorLba(const nlohmann::json& d, const char* m, const char* s, const char* f) {
  return (d.at(m).get<std::int64_t>() * 60 + d.at(s).get<std::int64_t>()) * 75 + d.at(f).get<std::int64_t>() - 150;
}

// A track as a reader sees it: where it starts and whether it holds data.
struct TrackStart {
  std::int64_t lba = 0;
  bool data = false;
  friend bool operator==(const TrackStart&, const TrackStart&) = default;
};

struct DiscLayout {
  std::map<int, TrackStart> tracks;
  std::int64_t leadOut = -1;
};

// The tracks and the last session's lead-out of the adapter's full TOC.
DiscLayout LayoutOfToc(const nlohmann::json& info) {
  DiscLayout layout;
  const nlohmann::json& toc = info.at("fullToc");
  for (const nlohmann::json& d : toc.at("descriptors")) {
    const std::uint64_t point = d.at("point").get<std::uint64_t>();
    if (point >= 1 && point <= 99) {
      layout.tracks[static_cast<int>(point)] = {DescriptorLba(d, "pmin", "psec", "pframe"),
                                                (d.at("control").get<std::uint64_t>() & 4) != 0};
    } else if (point == 0xA2 && d.at("session") == toc.at("lastSession")) {
      layout.leadOut = DescriptorLba(d, "pmin", "psec", "pframe");
    }
  }
  return layout;
}

// The track list of `cd-info --no-device-info --cue-file`.
DiscLayout LayoutOfCdInfo(const std::string& text) {
  DiscLayout layout;
  static const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+))");
  std::istringstream lines(text);
  std::string row;
  std::smatch m;
  while (std::getline(lines, row)) {
    if (!std::regex_search(row, m, line)) continue;
    const int number = std::stoi(m[1]);
    const std::int64_t lsn = std::stoll(m[2]);
    if (number == 170) {
      layout.leadOut = lsn;
    } else {
      layout.tracks[number] = {lsn, m[3] != "audio"};
    }
  }
  return layout;
}

class CueSheetTest : public ::testing::Test {
 protected:
  // Sheets are named by paths relative to the scratch folder, the current folder of
  // every run, so that the full path the command forms from them is checked too.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_.scratch());
    here_ = std::filesystem::current_path().string();
    ASSERT_TRUE(adapter_.Start(root_, 1)) << adapter_.Log();
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::string Full(const std::string& name) const { return here_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(Full(name), std::ios::binary) << content;
  }
  std::uint64_t Sectors(const std::string& name, std::uint64_t bytesPerSector) const {
    return static_cast<std::uint64_t>(FileSize(Full(name))) / bytesPerSector;
  }
  // A tool from PATH; it must succeed.
  void Tool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult result = RunProgram(argv, "");
    ASSERT_EQ(result.exitCode, 0) << arguments[0] << ": " << result.err;
  }

  void MakeIsoFile(const std::string& name) {
    std::string numbers;
    for (int i = 1; i <= 20000; ++i) numbers += std::to_string(i) + "\n";
    ASSERT_TRUE(MakeIso(Full(name), {{"numbers.txt", numbers}}));
  }
  // The 2048-byte sectors of an ISO image as raw mode-1 sectors from sector 0 on.
  void MakeRawMode1(const std::string& iso, const std::string& raw) {
    Write(raw, Mode1Sectors(ReadWholeFile(Full(iso)), 0));
  }
  // Raw CD audio (16-bit little-endian stereo at 44.1 kHz) made by sox, in whole sectors.
  void MakeCdda(const std::string& name, int seconds, int frequency) {
    const std::string pcm = CdAudioTone(Full(name), std::to_string(seconds), std::to_string(frequency));
    ASSERT_FALSE(pcm.empty()) << "sox failed";
    Write(name, pcm);
  }
  void Concatenate(const std::vector<std::string>& parts, const std::string& name) {
    std::ofstream out(Full(name), std::ios::binary);
    for (const std::string& part : parts) out << std::ifstream(Full(part), std::ios::binary).rdbuf();
  }

  // Mounts sheet on drive 1 (after emptying it). On success the disc's description is
  // in info_; the run's standard error is in err_.
  bool Mount(const std::string& sheet) {
    RunNimbrovacmd(root_, {"-u:1"});
    const RunResult result = RunNimbrovacmd(root_, {"-m:1", sheet});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    err_ = result.err;
    const std::string full = std::filesystem::weakly_canonical(Full(sheet)).string();
    if (result.out == "Mount " + full + " to drive 1 succeed\n") {
      EXPECT_TRUE(ReadDiscInfo(root_, 0, &info_));
      return true;
    }
    EXPECT_EQ(result.out, "Mount " + full + " to drive 1 failed\n");
    return false;
  }

  // The mounted disc's TOC agrees with cd-info on the same sheet, but for the tracks (and
  // the lead-out, key 0) whose positions differ by this loader's rules: those must be at
  // the given sectors, and cd-info elsewhere.
  void ExpectLikeCdInfo(const std::string& sheet, const std::map<int, std::int64_t>& differences = {}) {
    const std::filesystem::path path(sheet);
    const RunResult cdInfo =
        RunProgram({"/bin/sh", "-c", "cd \"$0\" && exec cd-info --no-device-info --cue-file \"$1\"",
                    path.parent_path().empty() ? "." : path.parent_path().string(), path.filename().string()},
                   "");
    ASSERT_EQ(cdInfo.exitCode, 0) << cdInfo.out << cdInfo.err;
    const DiscLayout theirs = LayoutOfCdInfo(cdInfo.out);
    const DiscLayout ours = LayoutOfToc(info_);
    ASSERT_FALSE(theirs.tracks.empty()) << cdInfo.out;
    ASSERT_EQ(ours.tracks.size(), theirs.tracks.size()) << cdInfo.out;
    for (const auto& [number, start] : theirs.tracks) {
      ASSERT_EQ(ours.tracks.count(number), 1u) << "track " << number;
      const TrackStart& mine = ours.tracks.at(number);
      EXPECT_EQ(mine.data, start.data) << "track " << number;
      if (const auto d = differences.find(number); d != differences.end()) {
        EXPECT_NE(start.lba, d->second) << "track " << number << ": the documented difference is gone";
        EXPECT_EQ(mine.lba, d->second) << "track " << number;
      } else {
        EXPECT_EQ(mine.lba, start.lba) << "track " << number << "\n" << cdInfo.out;
      }
    }
    if (const auto d = differences.find(0); d != differences.end()) {
      EXPECT_NE(theirs.leadOut, d->second) << "lead-out: the documented difference is gone";
      EXPECT_EQ(ours.leadOut, d->second);
    } else {
      EXPECT_EQ(ours.leadOut, theirs.leadOut) << cdInfo.out;
    }
  }

  TempRoot root_;
  AdapterProcess adapter_;
  std::filesystem::path previous_;
  std::string here_;
  nlohmann::json info_;
  std::string err_;
};

TEST_F(CueSheetTest, DataTrackOfAnIsoImage) {
  // cd-info reads the file with the sheet's name and .bin, whatever the FILE line says.
  MakeIsoFile("data.bin");
  const std::uint64_t n = Sectors("data.bin", 2048);
  Write("data.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  ASSERT_TRUE(Mount("data.cue")) << err_;
  EXPECT_EQ(Extents(info_), (std::vector<ExtentRow>{{2, 0, 0, n, 2048, 0}}));
  EXPECT_EQ(info_.at("imageKind"), 1u);
  EXPECT_EQ(info_.at("mediaType"), 1u);
  EXPECT_EQ(info_.at("sectorSize"), 2048u);
  EXPECT_EQ(info_.at("sectorCount"), n);
  EXPECT_EQ(info_.at("sessionCount"), 1u);
  EXPECT_TRUE(info_.at("cdText").is_null());
  // libcdio sizes the disc in 2352-byte sectors whatever the track's mode, so its
  // lead-out is the file size / 2352; the 2048-byte sectors of this file end at n.
  ExpectLikeCdInfo("data.cue", {{0, static_cast<std::int64_t>(n)}});
}

TEST_F(CueSheetTest, AudioTracksWithStoredAndUnstoredPregaps) {
  MakeCdda("t1.raw", 2, 440);
  MakeCdda("t2.raw", 3, 660);
  MakeCdda("t3.raw", 2, 880);
  Concatenate({"t1.raw", "t2.raw", "t3.raw"}, "audio.bin");
  const std::uint64_t a = Sectors("t1.raw", 2352), b = Sectors("t2.raw", 2352), c = Sectors("t3.raw", 2352);
  // Track 2 has a stored pregap (INDEX 00), track 3 a PREGAP that the file does not hold.
  Write("audio.cue", "TITLE \"No CD-TEXT for a BINARY sheet\"\nFILE \"audio.bin\" BINARY\n"
                     "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    INDEX 00 " + Msf(a - 75) + "\n    INDEX 01 " + Msf(a) + "\n"
                     "  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 " + Msf(a + b) + "\n");
  ASSERT_TRUE(Mount("audio.cue")) << err_;
  EXPECT_EQ(Extents(info_), (std::vector<ExtentRow>{{1, 0, 0, a, 2352, 0},
                                                     {1, 0, a, a + b, 2352, a * 2352},
                                                     {1, 0, a + b + 150, a + b + c + 150, 2352, (a + b) * 2352}}));
  EXPECT_EQ(info_.at("sectorSize"), 2352u);
  EXPECT_EQ(info_.at("sectorCount"), a + b + c + 150);
  EXPECT_TRUE(info_.at("cdText").is_null());
  // libcdio starts a track at INDEX 01 as we do, but leaves the unstored PREGAP out of
  // the disc: its track 3 and lead-out come 150 sectors earlier.
  ExpectLikeCdInfo("audio.cue", {{3, static_cast<std::int64_t>(a + b + 150)},
                                 {0, static_cast<std::int64_t>(a + b + c + 150)}});
}

// PREGAP and INDEX 00 on the first, a middle and the last track: every file sector lies
// at most once on the disc, at the address the TOC gives, and the track starts agree with
// cd-info's once its leaving out the unstored PREGAP sectors is allowed for.
TEST_F(CueSheetTest, PregapsAndIndexZeroOnEveryTrack) {
  MakeCdda("cdda.bin", 4, 440);
  const std::uint64_t fileSectors = Sectors("cdda.bin", 2352);
  struct Track {
    std::uint64_t index1;  // sectors into the file
    std::uint64_t pregap;  // PREGAP sectors, not stored
    std::int64_t index0;   // INDEX 00 sectors into the file, -1 for none
  };
  const struct {
    const char* name;
    std::vector<Track> tracks;
  } cases[] = {
      {"PREGAP on the first track", {{0, 75, -1}, {150, 0, -1}}},
      {"INDEX 00 on the first track", {{75, 0, 0}, {150, 0, -1}}},
      {"PREGAP and INDEX 00 on the first track", {{75, 75, 0}, {150, 0, -1}}},
      {"PREGAP on a middle track", {{0, 0, -1}, {100, 75, -1}, {200, 0, -1}}},
      {"INDEX 00 on a middle track", {{0, 0, -1}, {100, 0, 50}, {200, 0, -1}}},
      {"PREGAP and INDEX 00 on a middle track", {{0, 0, -1}, {100, 150, 50}, {200, 0, -1}}},
      {"PREGAP on the last track", {{0, 0, -1}, {200, 75, -1}}},
      {"INDEX 00 on the last track", {{0, 0, -1}, {200, 0, 150}}},
      {"PREGAPs on every track", {{0, 30, -1}, {100, 60, 90}, {200, 90, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sheet = "FILE \"cdda.bin\" BINARY\n";
    for (std::size_t k = 0; k < c.tracks.size(); ++k) {
      const Track& t = c.tracks[k];
      sheet += "  TRACK 0" + std::to_string(k + 1) + " AUDIO\n";
      if (t.pregap != 0) sheet += "    PREGAP " + Msf(t.pregap) + "\n";
      if (t.index0 >= 0) sheet += "    INDEX 00 " + Msf(static_cast<std::uint64_t>(t.index0)) + "\n";
      sheet += "    INDEX 01 " + Msf(t.index1) + "\n";
    }
    Write("cdda.cue", sheet);  // cd-info reads the .bin of the sheet's own name
    ASSERT_TRUE(Mount("cdda.cue")) << err_;

    // Where each file sector lies on the disc: at most once.
    const std::vector<ExtentRow> extents = Extents(info_);
    std::map<std::uint64_t, std::uint64_t> lbaOfFileSector;
    for (const ExtentRow& e : extents) {
      const std::uint64_t first = e[2], end = e[3], offset = e[5];
      for (std::uint64_t lba = first; lba < end; ++lba) {
        const std::uint64_t fileSector = offset / 2352 + (lba - first);
        EXPECT_TRUE(lbaOfFileSector.emplace(fileSector, lba).second) << "file sector " << fileSector << " twice";
      }
    }
    // Each track's INDEX 01 sector is where the TOC puts the track, and the disc ends with
    // the file's last sector.
    const DiscLayout ours = LayoutOfToc(info_);
    std::uint64_t pregaps = 0;
    std::map<int, std::int64_t> shifted;
    for (std::size_t k = 0; k < c.tracks.size(); ++k) {
      const int number = static_cast<int>(k + 1);
      pregaps += c.tracks[k].pregap;
      ASSERT_EQ(lbaOfFileSector.count(c.tracks[k].index1), 1u) << "track " << number;
      EXPECT_EQ(ours.tracks.at(number).lba, static_cast<std::int64_t>(lbaOfFileSector[c.tracks[k].index1]))
          << "track " << number;
      if (pregaps != 0) shifted[number] = static_cast<std::int64_t>(c.tracks[k].index1 + pregaps);
    }
    EXPECT_EQ(lbaOfFileSector.at(fileSectors - 1) + 1, static_cast<std::uint64_t>(ours.leadOut));
    if (pregaps != 0) shifted[0] = static_cast<std::int64_t>(fileSectors + pregaps);
    ExpectLikeCdInfo("cdda.cue", shifted);
  }
}

TEST_F(CueSheetTest, MixedModeDisc) {
  MakeIsoFile("data.iso");
  MakeRawMode1("data.iso", "data.raw");
  MakeCdda("song.raw", 3, 440);
  Concatenate({"data.raw", "song.raw"}, "mixed.bin");
  const std::uint64_t d = Sectors("data.raw", 2352), s = Sectors("song.raw", 2352);
  Write("mixed.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 " + Msf(d) + "\n");
  ASSERT_TRUE(Mount("mixed.cue")) << err_;
  EXPECT_EQ(Extents(info_), (std::vector<ExtentRow>{{2, 0x0B, 0, d, 2352, 0},
                                                     {1, 0, d + 150, d + s + 150, 2352, d * 2352}}));
  EXPECT_EQ(info_.at("sectorSize"), 2352u);
  EXPECT_EQ(info_.at("sectorCount"), d + s + 150);
  // The unstored PREGAP again: libcdio leaves it out.
  ExpectLikeCdInfo("mixed.cue", {{2, static_cast<std::int64_t>(d + 150)}, {0, static_cast<std::int64_t>(d + s + 150)}});
}

TEST_F(CueSheetTest, EnhancedCdWithTwoSessions) {
  MakeCdda("t1.raw", 2, 440);
  MakeCdda("t2.raw", 2, 660);
  MakeIsoFile("data.iso");
  MakeRawMode1("data.iso", "data.raw");
  Concatenate({"t1.raw", "t2.raw", "data.raw"}, "enhanced.bin");
  const std::uint64_t a = Sectors("t1.raw", 2352), b = Sectors("t2.raw", 2352), d = Sectors("data.raw", 2352);
  Write("enhanced.cue", "REM SESSION 01\nFILE \"enhanced.bin\" BINARY\n"
                        "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                        "  TRACK 02 AUDIO\n    INDEX 01 " + Msf(a) + "\n"
                        "REM LEAD-OUT " + Msf(a + b) + "\nREM SESSION 02\n"
                        "  TRACK 03 MODE1/2352\n    INDEX 01 " + Msf(a + b) + "\n");
  ASSERT_TRUE(Mount("enhanced.cue")) << err_;
  EXPECT_EQ(Extents(info_), (std::vector<ExtentRow>{{1, 0, 0, a, 2352, 0},
                                                     {1, 0, a, a + b, 2352, a * 2352},
                                                     {2, 0x0B, a + b, a + b + d, 2352, (a + b) * 2352}}));
  const nlohmann::json& toc = info_.at("fullToc");
  EXPECT_EQ(toc.at("firstSession"), 1u);
  EXPECT_EQ(toc.at("lastSession"), 2u);
  EXPECT_EQ(info_.at("sessionCount"), 1u);  // the sessions are in the TOC
  // session, ADR, control, POINT, then the values each point carries.
  std::vector<std::vector<std::int64_t>> rows;
  for (const nlohmann::json& x : toc.at("descriptors")) {
    std::vector<std::int64_t> row = {x.at("session").get<std::int64_t>(), x.at("adr").get<std::int64_t>(),
                                     x.at("control").get<std::int64_t>(), x.at("point").get<std::int64_t>()};
    switch (x.at("point").get<std::uint64_t>()) {
      case 0xA0:
      case 0xA1:
        row.push_back(x.at("pmin").get<std::int64_t>());
        row.push_back(x.at("psec").get<std::int64_t>());
        break;
      case 0xB0:
        row.push_back(DescriptorLba(x, "min", "sec", "frame"));
        row.push_back(x.at("zero").get<std::int64_t>());
        row.push_back(DescriptorLba(x, "pmin", "psec", "pframe"));
        break;
      case 0xC0:
        row.push_back(x.at("pmin").get<std::int64_t>());
        break;
      default:
        row.push_back(DescriptorLba(x, "pmin", "psec", "pframe"));
        break;
    }
    rows.push_back(row);
  }
  const std::int64_t A = static_cast<std::int64_t>(a), B = static_cast<std::int64_t>(b), D = static_cast<std::int64_t>(d);
  EXPECT_EQ(rows, (std::vector<std::vector<std::int64_t>>{
                      {1, 1, 4, 0xA0, 1, 0x00},
                      {1, 1, 4, 0xA1, 2, 0},
                      {1, 1, 4, 0xA2, A + B},  // REM LEAD-OUT
                      {1, 1, 0, 1, 0},
                      {1, 1, 0, 2, A},
                      {2, 5, 0, 0xB0, A + B, 2, A + B + D},
                      {2, 5, 0, 0xC0, 95},
                      {2, 1, 4, 0xA0, 3, 0x20},
                      {2, 1, 4, 0xA1, 3, 0},
                      {2, 1, 4, 0xA2, A + B + D},
                      {2, 1, 4, 3, A + B},
                  }));
  // cd-info reads no REM lines: one session, the same track starts, the disc's lead-out.
  ExpectLikeCdInfo("enhanced.cue");
}

// libcdio's own sheets: FILE names in upper case for lower-case files, and p1.cue names a
// file that does not exist, so the data file is found by the sheet's name.
TEST_F(CueSheetTest, LibcdioFixtureSheets) {
  const struct {
    const char* name;
    std::vector<ExtentRow> extents;
  } cases[] = {
      {"cdda", {{1, 0, 0, 302, 2352, 0}}},
      {"isofs-m1", {{2, 0x0B, 0, 302, 2352, 0}}},
      // Track 1's INDEX 01 is at 00:01:00, but its extent starts at sector 0; the INDEX 00
      // stretch of track 2 belongs to track 1.
      {"p1", {{1, 0, 0, 225, 2352, 0}, {1, 0, 225, 302, 2352, 225 * 2352}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sheet =
        std::filesystem::relative(FixturesDir() + "/cue/libcdio/" + c.name + ".cue", here_).string();
    ASSERT_TRUE(Mount(sheet)) << err_;
    EXPECT_EQ(info_.at("imageFile").at("size"), 710304u);
    EXPECT_EQ(info_.at("sectorCount"), 302u);
    EXPECT_EQ(Extents(info_), c.extents);
    ExpectLikeCdInfo(sheet);
  }
}

// The other fixture sheets name audio files that are not there.
TEST_F(CueSheetTest, FixtureSheetsWithoutTheirFiles) {
  const struct {
    const char* sheet;
    const char* message;  // "@" stands for the sheet's path without ".cue", "%" for its folder
  } cases[] = {
      {"whipper/bloc.cue", "Can't find the file @.wav."},
      {"atl/CDImage.cue", "Can't find the file @.ape."},
      {"atl/cue2.cue", "Can't find the file @.mp3."},
      {"whipper/kanye.cue", "Can't find the file %Kanye West - 808s & Heartbreak/Kanye West - Say You Will.wav."},
      {"whipper/surferrosa.eac.corrected.cue",
       "Can't find the file %Pixies - Surfer Rosa & Come on Pilgrim/01 - Pixies - Bone Machine.wav."},
      {"cuetools/les-mysterieuses-cites-dor_2.cue", "Can't find the file %03.dummy."},
      {"cuetools/headcandy.cue", "Can't find the file %<Filename>.iso."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    const std::string full = std::filesystem::weakly_canonical(FixturesDir() + "/cue/" + c.sheet).string();
    EXPECT_FALSE(Mount(std::filesystem::relative(full, here_).string()));
    std::string message = c.message;
    if (const auto at = message.find('@'); at != std::string::npos) {
      message.replace(at, 1, full.substr(0, full.size() - 4));
    }
    if (const auto at = message.find('%'); at != std::string::npos) {
      message.replace(at, 1, full.substr(0, full.rfind('/') + 1));
    }
    EXPECT_TRUE(Contains(err_, "| " + message)) << err_;
  }
}

TEST_F(CueSheetTest, WaveSheetWithCdText) {
  Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", Full("album.wav"), "synth", "5",
        "sine", "440"});
  // The FILE line names a file that is missing: album.wav is found by the sheet's name.
  Write("album.cue", "CATALOG 1234567890123\nTITLE \"The Album\"\nPERFORMER \"The Band\"\n"
                     "FILE \"Album Name.wav\" WAVE\n"
                     "  TRACK 01 AUDIO\n    TITLE \"First\"\n    ISRC USUM70846386\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    TITLE \"Second, with a title longer than one pack\"\n"
                     "    PERFORMER \"A Guest\"\n    PREGAP 00:01:00\n    INDEX 00 00:01:70\n    INDEX 01 00:02:00\n");
  ASSERT_TRUE(Mount("album.cue")) << err_;
  const std::uint64_t sectors = (static_cast<std::uint64_t>(FileSize(Full("album.wav"))) - 44) / 2352;
  EXPECT_EQ(info_.at("imageKind"), 9u);
  EXPECT_EQ(info_.at("mediaType"), 1u);
  EXPECT_EQ(info_.at("sectorSize"), 2352u);
  EXPECT_EQ(info_.at("sectorCount"), sectors);
  EXPECT_TRUE(info_.at("extents").is_null());
  // The INDEX 01 times as they stand: positions in an audio file take no PREGAP.
  const DiscLayout layout = LayoutOfToc(info_);
  EXPECT_EQ(layout.tracks, (std::map<int, TrackStart>{{1, {0, false}}, {2, {150, false}}}));
  EXPECT_EQ(layout.leadOut, static_cast<std::int64_t>(sectors));
  EXPECT_EQ(CdTextLines(info_.at("cdText")), (std::vector<std::string>{
                                    "80 0 The Album",
                                    "80 1 First",
                                    "80 2 Second, with a title longer than one pack",
                                    "81 0 The Band",
                                    "81 1 The Band",
                                    "81 2 A Guest",
                                    "83 0 ",
                                    "83 1 ",
                                    "83 2 ",
                                    "8E 0 1234567890123",
                                    "8E 1 USUM70846386",
                                    "8E 2 ",
                                    // ISO 8859-1, tracks 1-2, packs: 5 titles, 3 performers,
                                    // 1 composer, 3 codes, 3 sizes; last pack 14; English.
                                    "size 00010200050300010000000000000000000003030e000000000000000900000000000000",
                                }));
}

TEST_F(CueSheetTest, WaveSheetOfOtherAudioShowsMessage30) {
  const struct {
    const char* name;
    const char* rate;
    const char* channels;
    const char* bits;
    const char* shownBits;
    const char* shownRate;
    const char* shownChannels;
  } cases[] = {
      {"deep", "44100", "2", "24", "24", "44.1", "2"},
      {"fast", "48000", "2", "16", "16", "48", "2"},
      {"mono", "44100", "1", "16", "16", "44.1", "1"},
      {"slow", "22050", "2", "16", "16", "22.0", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = std::string(c.name) + ".wav";
    Tool({"sox", "-n", "-r", c.rate, "-c", c.channels, "-b", c.bits, "-e", "signed-integer", Full(wav), "synth", "1",
          "sine", "440"});
    Write(std::string(c.name) + ".cue", "FILE \"" + wav + "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    EXPECT_FALSE(Mount(std::string(c.name) + ".cue"));
    EXPECT_TRUE(Contains(err_, "+- Couldn't Mount File (Error)\n"
                               "| This file format is not supported. The audio CD image should be 16-bit/44.1 kHz stereo.\n"
                               "|\n"
                               "| File: " + Full(wav) + "\n"
                               "| Bit depth: " + c.shownBits + "-bit\n"
                               "| Sampling rate: " + c.shownRate + " kHz\n"
                               "| Channel(s): " + c.shownChannels + "\n"))
        << err_;
    EXPECT_FALSE(RunAdapterInfo(root_, 0).exitCode == 0) << "nothing is mounted";
  }
}

// A data chunk of 2351 bytes holds no whole sector, and the loader says so.
TEST_F(CueSheetTest, WaveSheetShorterThanOneSector) {
  std::string wav = "RIFF";
  auto le32 = [](std::uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)}; };
  wav += le32(36 + 2351) + "WAVEfmt " + le32(16);
  wav += std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(176400) + std::string("\x04\x00\x10\x00", 4);
  wav += "data" + le32(2351) + std::string(2351, '\0');
  Write("tiny.wav", wav);
  Write("tiny.cue", "FILE \"tiny.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  EXPECT_FALSE(Mount("tiny.cue"));
  EXPECT_TRUE(Contains(err_, "| Unable to mount image: " + Full("tiny.cue") +
                                 "\n|\n| The audio file holds less than one CD sector\n"))
      << err_;
}

// A refused line is shown with its line number (the pieces of an over-long line count as
// lines) and its keyword, then the report of the failed parse: a missing token as much as
// a refusal of what the line says.
TEST_F(CueSheetTest, LineErrorNamesTheLine) {
  MakeIsoFile("data.iso");
  const struct {
    const char* name;
    std::string sheet;
    std::string lineError;
  } cases[] = {
      {"missing time", "REM " + std::string(600, 'x') + "\nFILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01\n",
       "Error to parse .cue, line 5:     INDEX"},
      {"session going down",
       "FILE \"data.iso\" BINARY\nREM SESSION 02\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n  REM SESSION 01\n",
       "Error to parse .cue, line 5:   REM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("broken.cue", c.sheet);
    EXPECT_FALSE(Mount("broken.cue"));
    const std::size_t lineError = err_.find("| " + c.lineError + "\n");
    const std::size_t report = err_.find("| Unable to mount image: " + Full("broken.cue") + "\n|\n| Failed to parse file\n");
    ASSERT_NE(lineError, std::string::npos) << err_;
    ASSERT_NE(report, std::string::npos) << err_;
    EXPECT_LT(lineError, report) << "the line error comes first: " << err_;
  }
}

// 60 tracks whose titles and performers need far more than the 256 packs of one block:
// the catalog, ISRCs and composers are given up and the titles and performers cut to the
// longest length that fits, 24 bytes here: (15 + 60 * 25) / 12 = 127 title packs, 126
// performer packs and the three size packs.
TEST_F(CueSheetTest, WaveSheetWithMoreTextThanOneBlockHolds) {
  Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", Full("long.wav"), "synth", "5",
        "sine", "440"});
  auto padded = [](std::string text, char fill) {
    text.resize(100, fill);
    return text;
  };
  std::string sheet = "CATALOG 1234567890123\nTITLE \"The Long Album\"\nPERFORMER \"The Band\"\n"
                      "COMPOSER \"The Writer\"\nFILE \"long.wav\" WAVE\n";
  std::vector<std::string> expected = {"80 0 The Long Album"};
  std::vector<std::string> performers = {"81 0 The Band"};
  for (int k = 1; k <= 60; ++k) {
    char number[3];
    std::snprintf(number, sizeof(number), "%02d", k);
    const std::string title = padded("Title of track " + std::string(number) + " ", '-');
    const std::string performer = padded("Performer of track " + std::string(number) + " ", '.');
    char index[16];
    std::snprintf(index, sizeof(index), "00:%02d:%02d", k * 5 / 75, k * 5 % 75);
    sheet += "  TRACK " + std::string(number) + " AUDIO\n    TITLE \"" + title + "\"\n    PERFORMER \"" + performer +
             "\"\n    COMPOSER \"" + padded("Composer", 'c') + "\"\n    ISRC USUM708463" + number +
             "\n    INDEX 01 " + index + "\n";
    expected.push_back("80 " + std::to_string(k) + " " + title.substr(0, 24));
    performers.push_back("81 " + std::to_string(k) + " " + performer.substr(0, 24));
  }
  Write("long.cue", sheet);
  ASSERT_TRUE(Mount("long.cue")) << err_;
  expected.insert(expected.end(), performers.begin(), performers.end());
  // ISO 8859-1, tracks 1-60; packs: 127 titles, 126 performers, 3 sizes; last pack 255.
  expected.push_back("size 00013c007f7e" + std::string(26, '0') + "03ff" + std::string(14, '0') + "09" +
                     std::string(14, '0'));
  EXPECT_EQ(CdTextLines(info_.at("cdText")), expected);
}

}  // namespace
}  // namespace nimbrova::e2e
