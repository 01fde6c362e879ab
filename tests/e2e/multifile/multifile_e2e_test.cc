// Cue sheets whose tracks lie in several files, end to end: the real nimbrovacmd mounts
// them on a real nimbrova-adapter and the disc is read back through the adapter's reader.
//
// The test lays each disc out itself from the sheet (the files end to end in sheet order,
// each track at its INDEX 01, a PREGAP as silence just before it) and checks against that:
// every track's sectors against the PCM or sectors the files were made from (decoded by
// flac or ffmpeg where compressed), the TOC against cd-info, the CD-TEXT titles against
// the sheet. libcdio cannot read a sheet of several files (it takes each INDEX 01 as a disc
// address, so track times that restart in every file come out wrong), so cd-info reads the
// same disc as one BINARY file: the files' stored sectors joined and the INDEX 01 times
// moved by the files before them. The tracks of a game dump are compared with bchunk's
// tracks of its joined BIN.
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

constexpr std::size_t kRaw = kRawSectorBytes;
constexpr std::size_t kFrameBytes = 4;  // one 16-bit stereo sample
constexpr std::size_t kFramesPerSector = kRaw / kFrameBytes;

std::int64_t SectorsOf(const std::string& bytes) { return static_cast<std::int64_t>(bytes.size() / kRaw); }
std::size_t Bytes(std::int64_t sectors) { return static_cast<std::size_t>(sectors) * kRaw; }

std::int64_t CueTime(const std::string& text) {
  int m = 0, s = 0, f = 0;
  std::sscanf(text.c_str(), "%d:%d:%d", &m, &s, &f);
  return (std::int64_t{m} * 60 + s) * 75 + f;
}

std::string Le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// Seeded noise, 16-bit stereo: each seed gives other samples, so a track read from the
// wrong file or at the wrong place shows.
std::string NoisePcm(std::uint64_t frames, std::uint64_t seed) {
  std::string pcm(frames * kFrameBytes, '\0');
  std::uint64_t x = (seed + 1) * 0x9E3779B97F4A7C15ull;
  for (std::size_t at = 0; at < pcm.size(); at += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(pcm.data() + at, &x, std::min<std::size_t>(8, pcm.size() - at));
  }
  return pcm;
}

// A canonical WAV file (44.1 kHz, 16-bit stereo) of the given PCM.
std::string WavFile(const std::string& pcm) {
  const auto size = static_cast<std::uint32_t>(pcm.size());
  return "RIFF" + Le(36 + size, 4) + "WAVEfmt " + Le(16, 4) + Le(1, 2) + Le(2, 2) + Le(44100, 4) +
         Le(44100 * kFrameBytes, 4) + Le(kFrameBytes, 2) + Le(16, 2) + "data" + Le(size, 4) + pcm;
}

// A sheet as the test reads it, apart from the loader: the files in sheet order (a FILE
// line counts once a TRACK or INDEX line follows it, and the same name again in a row is
// the same file) and each track's file, INDEX 01 time in it, PREGAP and title.
struct Sheet {
  struct File {
    std::string name;
    std::int64_t lastIndex = -1;  // the latest INDEX time the sheet places in the file
  };
  struct Track {
    std::string mode;
    int file = -1;  // the file its INDEX 01 follows; -1: the track has no INDEX 01
    std::int64_t index1 = 0;
    std::int64_t pregap = 0;
    std::string title;
  };
  std::string title, performer;
  std::vector<File> files;
  std::vector<Track> tracks;
};

// The text of a TITLE, PERFORMER or FILE name: between its first and last quote.
std::string Unquoted(const std::string& text) {
  const std::size_t open = text.find('"'), close = text.rfind('"');
  return open != std::string::npos && close > open ? text.substr(open + 1, close - open - 1) : text;
}

Sheet ReadSheet(const std::string& text) {
  Sheet sheet;
  std::istringstream lines(text);
  std::string named;  // the name of the last FILE line
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string keyword, rest;
    words >> keyword;
    std::getline(words >> std::ws, rest);
    if (keyword == "FILE") {
      named = Unquoted(rest.substr(0, rest.rfind(' ')));
      continue;
    }
    if ((keyword == "TRACK" || keyword == "INDEX") && (sheet.files.empty() || sheet.files.back().name != named)) {
      sheet.files.push_back({named});
    }
    std::istringstream arguments(rest);
    std::string first, second;
    arguments >> first >> second;
    if (keyword == "TRACK") {
      sheet.tracks.push_back({second});
    } else if (keyword == "INDEX") {
      const std::int64_t time = CueTime(second);
      sheet.files.back().lastIndex = std::max(sheet.files.back().lastIndex, time);
      if (first == "01") {
        sheet.tracks.back().file = static_cast<int>(sheet.files.size() - 1);
        sheet.tracks.back().index1 = time;
      }
    } else if (keyword == "PREGAP") {
      sheet.tracks.back().pregap = CueTime(first);
    } else if (keyword == "TITLE") {
      (sheet.tracks.empty() ? sheet.title : sheet.tracks.back().title) = Unquoted(rest);
    } else if (keyword == "PERFORMER" && sheet.tracks.empty()) {
      sheet.performer = Unquoted(rest);
    }
  }
  return sheet;
}

// The disc a sheet lays over the stored sectors of its files (2352 bytes each).
struct Disc {
  std::string sectors;               // every sector of the disc
  std::vector<std::int64_t> starts;  // each placed track's first sector
  std::vector<bool> data;            // whether it is a data track
  std::int64_t leadOut = 0;
};

Disc LayOut(const Sheet& sheet, const std::vector<std::string>& stored) {
  Disc disc;
  for (std::size_t f = 0; f < stored.size(); ++f) {
    std::int64_t at = 0;
    for (const Sheet::Track& t : sheet.tracks) {
      if (t.file != static_cast<int>(f)) continue;
      disc.sectors += stored[f].substr(Bytes(at), Bytes(t.index1 - at));
      disc.sectors.append(Bytes(t.pregap), '\0');
      disc.starts.push_back(SectorsOf(disc.sectors));
      disc.data.push_back(t.mode != "AUDIO");
      at = t.index1;
    }
    disc.sectors += stored[f].substr(Bytes(at));
  }
  disc.leadOut = SectorsOf(disc.sectors);
  return disc;
}

// The same disc as one BINARY file of the files' stored sectors: each INDEX 01 moved by the
// sectors of the files before its own, the PREGAPs kept.
std::string JoinedSheet(const Sheet& sheet, const std::vector<std::string>& stored, const std::string& bin) {
  std::vector<std::int64_t> fileStart = {0};
  for (const std::string& s : stored) fileStart.push_back(fileStart.back() + SectorsOf(s));
  std::string text = "FILE \"" + bin + "\" BINARY\n";
  int number = 0;
  for (const Sheet::Track& t : sheet.tracks) {
    if (t.file < 0) continue;
    char head[32];
    std::snprintf(head, sizeof(head), "  TRACK %02d ", ++number);
    text += head + t.mode + "\n";
    if (t.pregap != 0) text += "    PREGAP " + Msf(static_cast<std::uint64_t>(t.pregap)) + "\n";
    text += "    INDEX 01 " + Msf(static_cast<std::uint64_t>(fileStart[t.file] + t.index1)) + "\n";
  }
  return text;
}

class MultiFileTest : public ReadBackFixture {
 protected:
  // A file of the scratch folder, its folders made; a sheet's backslashes name folders.
  void Place(const std::string& name, const std::string& content) const {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::filesystem::create_directories(std::filesystem::path(Full(path)).parent_path());
    Write(path, content);
  }

  // The PCM flac or ffmpeg decode from a file, cut to whole sectors.
  std::string Decoded(const std::string& audio) const {
    const std::string raw = Full(audio + ".pcm");
    if (audio.ends_with(".flac")) {
      Tool({"flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o", raw, Full(audio)});
    } else {
      Tool({"ffmpeg", "-v", "error", "-y", "-i", Full(audio), "-f", "s16le", "-acodec", "pcm_s16le", raw});
    }
    const std::string pcm = ReadWholeFile(raw);
    return pcm.substr(0, pcm.size() / kRaw * kRaw);
  }

  // The drive holds a disc of image kind 10 that ends where the test laid it out.
  void ExpectMultiFileDisc(const Disc& disc) const {
    nlohmann::json info;
    ASSERT_TRUE(ReadDiscInfo(root_, 0, &info)) << RunAdapterInfo(root_, 0).err;
    EXPECT_EQ(info.at("imageKind"), 10u);
    EXPECT_EQ(info.at("sectorCount"), disc.leadOut);
  }

  // The adapter's TOC has the tracks where the test laid them out, and cd-info reading the
  // joined sheet has them there too but for the PREGAP sectors, which libcdio leaves out of
  // the disc. With joinedBin empty, the joined file is made sparse: cd-info reads only its
  // size.
  void ExpectToc(const Sheet& sheet, const std::vector<std::string>& stored, const Disc& disc,
                 const std::string& joinedBin = "") const {
    const nlohmann::json toc = ReadToc(0);
    std::vector<std::string> ours, laidOut;
    for (const nlohmann::json& t : toc.at("tracks")) {
      const int number = t.at("track").get<int>();
      const std::string lba = std::to_string(t.at("lba").get<std::int64_t>());
      const bool data = (t.at("control").get<int>() & 4) != 0;
      ours.push_back(number == 0xAA ? "lead-out " + lba : std::to_string(number) + (data ? " data " : " audio ") + lba);
    }
    for (std::size_t k = 0; k < disc.starts.size(); ++k) {
      laidOut.push_back(std::to_string(k + 1) + (disc.data[k] ? " data " : " audio ") + std::to_string(disc.starts[k]));
    }
    laidOut.push_back("lead-out " + std::to_string(disc.leadOut));
    EXPECT_EQ(ours, laidOut) << toc.dump();

    std::string bin = joinedBin;
    if (bin.empty()) {
      bin = "joined.bin";
      std::int64_t sectors = 0;
      for (const std::string& s : stored) sectors += SectorsOf(s);
      std::ofstream(Full(bin), std::ios::binary | std::ios::trunc).close();
      std::filesystem::resize_file(Full(bin), Bytes(sectors));
    }
    const std::string sheetName = std::filesystem::path(bin).stem().string() + ".cue";
    Write(sheetName, JoinedSheet(sheet, stored, bin));
    const std::string out = Tool({"cd-info", "--no-device-info", "--cue-file", sheetName}).out;
    const std::map<int, CdInfoTrack> theirs = CdInfoTracks(out);
    ASSERT_EQ(theirs.size(), disc.starts.size() + 1) << out;
    std::int64_t pregaps = 0;
    std::size_t k = 0;
    for (const Sheet::Track& t : sheet.tracks) {
      if (t.file < 0) continue;
      pregaps += t.pregap;
      EXPECT_EQ(theirs.at(static_cast<int>(k + 1)).lsn + pregaps, disc.starts[k]) << "track " << k + 1 << "\n" << out;
      EXPECT_EQ(theirs.at(static_cast<int>(k + 1)).data, disc.data[k]) << "track " << k + 1;
      ++k;
    }
    EXPECT_EQ(theirs.at(170).lsn + pregaps, disc.leadOut) << out;
  }

  // The album's title and performer and each track's title, as READ TOC format 5 gives them.
  void ExpectTitles(const Sheet& sheet) const {
    const nlohmann::json cdText = ReadToc(5);
    ASSERT_TRUE(cdText.is_object() && cdText.contains("hex")) << cdText.dump();
    std::vector<std::string> titles, expected = {"80 0 " + sheet.title};
    for (const std::string& line : CdTextLines(cdText)) {
      if (line.starts_with("80 ") || line.starts_with("81 0 ") || line.starts_with("pack ")) titles.push_back(line);
    }
    int number = 0;
    for (const Sheet::Track& t : sheet.tracks) {
      if (t.file >= 0) expected.push_back("80 " + std::to_string(++number) + " " + t.title);
    }
    expected.push_back("81 0 " + sheet.performer);
    EXPECT_EQ(titles, expected);
  }

  // Every audio track reads back (READ CD) as the disc laid out, and so do the sectors
  // before the first track.
  void ExpectAudioReadsBack(const Disc& disc) const {
    if (disc.starts.front() > 0) {
      const std::string before = Read({"--lba", "0", "--count", std::to_string(disc.starts.front())});
      const std::string expected = disc.sectors.substr(0, Bytes(disc.starts.front()));
      EXPECT_TRUE(before == expected) << "before track 1: " << FirstDifference(before, expected);
    }
    for (std::size_t k = 0; k < disc.starts.size(); ++k) {
      if (disc.data[k]) continue;
      const std::int64_t end = k + 1 < disc.starts.size() ? disc.starts[k + 1] : disc.leadOut;
      const std::string track = Read({"--track", std::to_string(k + 1)});
      const std::string expected = disc.sectors.substr(Bytes(disc.starts[k]), Bytes(end - disc.starts[k]));
      EXPECT_TRUE(track == expected) << "track " << k + 1 << ": " << FirstDifference(track, expected);
    }
  }

  // An ISO written by xorriso, and its sectors as raw mode-1 sectors.
  std::string MakeDataTrack(const std::string& iso, const std::string& bin) const {
    std::string numbers;
    for (int i = 1; i <= 6000; ++i) numbers += std::to_string(i) + "\n";
    EXPECT_TRUE(MakeIso(Full(iso), {{"numbers.txt", numbers}}));
    const std::string raw = Mode1Sectors(ReadWholeFile(Full(iso)), 0);
    Write(bin, raw);
    return raw;
  }

  // The user data of the first sectors of the disc, READ(10), equals the ISO.
  void ExpectIsoReadsBack(const std::string& iso) const {
    const std::string image = ReadWholeFile(Full(iso));
    const std::string back = Read({"--lba", "0", "--count", std::to_string(image.size() / 2048)});
    EXPECT_TRUE(back == image) << FirstDifference(back, image);
  }
};

// The rips of tests/data whose every track has a file of its own (whipper's and EAC's),
// their WAV files made at test time: noise of a seed of their own, long enough for every
// INDEX the sheet places in the file and otherwise a few seconds, some ending in a
// partial sector, which the disc leaves out.
struct RipCase {
  const char* name;
  const char* sheet;
};

void PrintTo(const RipCase& c, std::ostream* out) { *out << c.sheet; }

class RipSheetTest : public MultiFileTest, public ::testing::WithParamInterface<RipCase> {};

TEST_P(RipSheetTest, MountsAsTheFilesEndToEnd) {
  const std::string text = ReadWholeFile(FixturesDir() + "/cue/" + GetParam().sheet);
  ASSERT_FALSE(text.empty());
  const std::string name = std::filesystem::path(GetParam().sheet).filename().string();
  Write(name, text);
  const Sheet sheet = ReadSheet(text);
  ASSERT_GT(sheet.files.size(), 1u);
  std::vector<std::string> stored;
  for (std::size_t f = 0; f < sheet.files.size(); ++f) {
    const std::int64_t sectors =
        std::max<std::int64_t>(sheet.files[f].lastIndex + 40, 150) + static_cast<std::int64_t>(f % 5);
    const std::uint64_t frames = static_cast<std::uint64_t>(sectors) * kFramesPerSector + (f % 3) * 147;
    const std::string pcm = NoisePcm(frames, f);
    Place(sheet.files[f].name, WavFile(pcm));
    stored.push_back(pcm.substr(0, Bytes(sectors)));
  }
  Mount(name);
  const Disc disc = LayOut(sheet, stored);
  ExpectMultiFileDisc(disc);
  ExpectToc(sheet, stored, disc);
  ExpectTitles(sheet);
  ExpectAudioReadsBack(disc);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RipSheetTest,
                         ::testing::Values(
                             // Stored pregaps at the end of the file before (track 3 and its
                             // INDEX 00 come before the FILE of track 3's file); backslashes.
                             RipCase{"Kanye", "whipper/kanye.cue"},
                             // Stored pregaps in the track's own file, INDEX 00 00:00:00.
                             RipCase{"SurferRosa", "whipper/surferrosa.eac.corrected.cue"},
                             // A PREGAP before track 1; WAV files named .dummy; no texts.
                             RipCase{"CitesDOr", "cuetools/les-mysterieuses-cites-dor_2.cue"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A game dump: a data track of raw mode-1 sectors and two audio tracks, each track a BIN of
// its own. The same disc is written three ways: each audio BIN holding its track's stored
// pregap (INDEX 00 00:00:00, INDEX 01 00:02:00), the pregap at the end of the BIN before,
// and the audio in one BIN named twice in a row after a FILE line that no track follows.
// Each reads back as the BINs joined with cat, and its tracks as bchunk splits the joined
// BIN under the single-file sheet: from INDEX 01 to the next track's INDEX 00, which
// leaves the stored pregaps out of bchunk's tracks (they are checked in the raw read).
TEST_F(MultiFileTest, GameDumpReadsBackAsItsJoinedBin) {
  const std::string data = MakeDataTrack("game.iso", "data.bin");
  const std::int64_t d = SectorsOf(data);
  const std::int64_t n2 = 150 + 3 * 75, n3 = 150 + 2 * 75;  // each audio track with its 2 s pregap
  const std::string a2 = NoisePcm(static_cast<std::uint64_t>(n2) * kFramesPerSector, 2);
  // The last BIN ends in a partial sector, which neither the disc nor bchunk has.
  const std::string a3 = NoisePcm(static_cast<std::uint64_t>(n3) * kFramesPerSector + 250, 3);
  const std::string joined = data + a2 + a3;
  Write("joined.bin", joined);
  const std::string joinedSheet = "FILE \"joined.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                  "  TRACK 02 AUDIO\n    INDEX 00 " + Msf(d) + "\n    INDEX 01 " + Msf(d + 150) + "\n"
                                  "  TRACK 03 AUDIO\n    INDEX 00 " + Msf(d + n2) + "\n    INDEX 01 " + Msf(d + n2 + 150) + "\n";
  Write("joined.cue", joinedSheet);
  Tool({"bchunk", "-w", "joined.bin", "joined.cue", "bchunk"});
  const std::string track1 = ReadWholeFile(Full("bchunk01.iso"));
  const std::string track2 = ReadWholeFile(Full("bchunk02.wav")).substr(44);
  const std::string track3 = ReadWholeFile(Full("bchunk03.wav")).substr(44);
  ASSERT_EQ(track1.size(), static_cast<std::size_t>(d) * 2048);
  ASSERT_EQ(track2.size(), Bytes(n2 - 150));
  ASSERT_EQ(track3.size(), Bytes(n3 - 150));
  const std::int64_t t2 = d + 150, t3 = d + n2 + 150, leadOut = d + n2 + n3;

  const struct {
    const char* name;
    std::vector<std::int64_t> cuts;  // where each BIN starts in the joined BIN, in sectors
    std::vector<std::string> bins;
    std::string sheet;
  } layouts[] = {
      {"pregap in the track's own BIN",
       {0, d, d + n2},
       {"data.bin", "t2.bin", "t3.bin"},
       "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
       "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
       "FILE \"t3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"},
      {"pregap at the end of the BIN before",
       {0, d + 150, d + n2 + 150},
       {"data.bin", "t2.bin", "t3.bin"},
       "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 " + Msf(d) + "\n"
       "FILE \"t2.bin\" BINARY\n    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    INDEX 00 " + Msf(n2 - 150) + "\n"
       "FILE \"t3.bin\" BINARY\n    INDEX 01 00:00:00\n"},
      {"one audio BIN named twice",
       {0, d},
       {"data.bin", "audio.bin"},
       "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\nFILE \"cover.bin\" BINARY\n"
       "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
       "FILE \"audio.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 " + Msf(n2) + "\n    INDEX 01 " + Msf(n2 + 150) + "\n"},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    for (std::size_t i = 0; i < layout.bins.size(); ++i) {
      const std::size_t end = i + 1 < layout.cuts.size() ? Bytes(layout.cuts[i + 1]) : joined.size();
      Write(layout.bins[i], joined.substr(Bytes(layout.cuts[i]), end - Bytes(layout.cuts[i])));
    }
    Write("game.cue", layout.sheet);
    RunNimbrovacmd(root_, {"-u:1"});
    Mount("game.cue");
    Disc disc;
    disc.sectors = joined.substr(0, Bytes(leadOut));
    disc.starts = {0, t2, t3};
    disc.data = {true, false, false};
    disc.leadOut = leadOut;
    ExpectMultiFileDisc(disc);
    ExpectToc(ReadSheet(joinedSheet), {joined.substr(0, Bytes(leadOut))}, disc, "joined.bin");

    const std::string raw = Read({"--raw"});
    EXPECT_TRUE(raw == disc.sectors) << "raw: " << FirstDifference(raw, disc.sectors);
    ExpectIsoReadsBack("game.iso");
    const std::string cooked = Read({"--lba", "0", "--count", std::to_string(d)});
    EXPECT_TRUE(cooked == track1) << "track 1 beside bchunk's: " << FirstDifference(cooked, track1);
    const std::string back2 = Read({"--track", "2"}), back3 = Read({"--track", "3"});
    ASSERT_EQ(back2.size(), Bytes(t3 - t2));
    EXPECT_TRUE(back2.substr(0, track2.size()) == track2) << "track 2 beside bchunk's";
    EXPECT_TRUE(back3 == track3) << "track 3 beside bchunk's: " << FirstDifference(back3, track3);
  }
}

// Albums of one compressed file per track: track 2's stored pregap at the end of file 1,
// track 3's at the start of its own file. Every track reads back as the reference decoder
// decodes the files, and the sheet's texts are on the disc.
TEST_F(MultiFileTest, CompressedAlbumOfOneFilePerTrack) {
  const std::string sheetOf = "TITLE \"Noise Album\"\nPERFORMER \"The Generators\"\n"
                              "FILE \"01.@\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:03:00\n"
                              "FILE \"02.@\" WAVE\n    INDEX 01 00:00:00\n"
                              "FILE \"03.@\" WAVE\n  TRACK 03 AUDIO\n    TITLE \"Three\"\n"
                              "    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n";
  const struct {
    const char* extension;
    std::vector<std::string> encoder;  // then the WAV and the compressed file
  } cases[] = {
      {"flac", {"flac", "-s", "-f", "-5", "-o", "@out", "@in"}},
      {"ape", {"jmac", "c2", "@in", "@out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    std::string sheetText = sheetOf;
    for (std::size_t at; (at = sheetText.find('@')) != std::string::npos;) sheetText.replace(at, 1, c.extension);
    const Sheet sheet = ReadSheet(sheetText);
    std::vector<std::string> stored;
    const std::uint64_t frames[] = {4 * 44100 + 99, 3 * 44100, 2 * 44100 + 1000};
    for (std::size_t f = 0; f < 3; ++f) {
      const std::string wav = "0" + std::to_string(f + 1) + ".wav";
      const std::string audio = "0" + std::to_string(f + 1) + "." + c.extension;
      Write(wav, WavFile(NoisePcm(frames[f], 10 + f)));
      std::vector<std::string> command = c.encoder;
      for (std::string& word : command) {
        if (word == "@in") word = Full(wav);
        if (word == "@out") word = Full(audio);
      }
      Tool(command);
      stored.push_back(Decoded(audio));
    }
    Write("album.cue", sheetText);
    RunNimbrovacmd(root_, {"-u:1"});
    Mount("album.cue");
    const Disc disc = LayOut(sheet, stored);
    ExpectMultiFileDisc(disc);
    ExpectToc(sheet, stored, disc);
    ExpectTitles(sheet);
    ExpectAudioReadsBack(disc);
  }
}

// A data BIN, a WAV and a FLAC file under one sheet, the first audio track after a PREGAP
// of two seconds that no file holds: silence on the disc.
TEST_F(MultiFileTest, DataBinWavAndFlacInOneSheet) {
  const std::string data = MakeDataTrack("mixed.iso", "data.bin");
  const std::string two = NoisePcm(3 * 44100 + 7, 21);
  Write("two.wav", WavFile(two));
  Write("three.wav", WavFile(NoisePcm(2 * 44100, 22)));
  Tool({"flac", "-s", "-f", "-o", Full("three.flac"), Full("three.wav")});
  const std::string text = "TITLE \"Mixed\"\nPERFORMER \"The Generators\"\n"
                           "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                           "FILE \"two.wav\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Two\"\n    PREGAP 00:02:00\n"
                           "    INDEX 01 00:00:00\n"
                           "FILE \"three.flac\" WAVE\n  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:00:00\n";
  Write("mixed.cue", text);
  Mount("mixed.cue");
  const Sheet sheet = ReadSheet(text);
  const std::vector<std::string> stored = {data, two.substr(0, two.size() / kRaw * kRaw), Decoded("three.flac")};
  const Disc disc = LayOut(sheet, stored);
  const std::int64_t second = SectorsOf(data) + 150;
  ASSERT_EQ(disc.starts, (std::vector<std::int64_t>{0, second, second + SectorsOf(stored[1])}));
  ExpectMultiFileDisc(disc);
  ExpectToc(sheet, stored, disc);
  ExpectTitles(sheet);
  ExpectIsoReadsBack("mixed.iso");
  ExpectAudioReadsBack(disc);
  // The data track's stored sectors as they are, then the PREGAP's silence.
  const std::string raw = Read({"--lba", "0", "--count", std::to_string(disc.starts[1]), "--raw"});
  const std::string expected = disc.sectors.substr(0, Bytes(disc.starts[1]));
  EXPECT_TRUE(raw == expected) << FirstDifference(raw, expected);
}

}  // namespace
}  // namespace nimbrova::e2e
