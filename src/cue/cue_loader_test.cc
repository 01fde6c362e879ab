/*
 * Exercises the cue loader at two levels: the pure layout functions (LayOutExtents,
 * LayOutFileExtents, CheckAudioTracks, ProbeMode2Sector) on hand-built or parsed sheets, and
 * LoadCueSheet end to end on files written into temporary folders. Most tests are tables of cases
 * run in a loop, with the case name streamed into every failure message. Loaded holds one load's
 * result and releases its MountInfo when it goes out of scope. OpenDescriptors counts the
 * process's open descriptors before and after a load, which shows whether a load closed every file
 * on failure and keeps exactly the files it needs on success.
 */
#include "cue/cue_loader.h"

#include "loader/mount_info.h"
#include "common/bytes.h"
#include "common/strings.h"
#include "loader/loader.h"
#include "cue/wav_test_header.h"
#include "loader/test_files.h"
#include "platform/file.h"
#include "protocol/extent_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrova {

namespace {

using testing_files::TempFolder;
using testing_files::WavHeader;
using Bytes = std::vector<std::uint8_t>;

// Builds a session-1 track whose INDEX 01 lies index1 sectors into its file and whose PREGAP is
// pregap sectors, both at 75 sectors per second (0:1:25 in a sheet is 100 sectors).
CueTrack Track(std::int32_t mode, std::int32_t index1, std::int32_t pregap = 0) {
  CueTrack t{};
  t.mode = mode;
  t.index1 = index1;
  t.hasIndex1 = true;
  t.pregap = pregap;
  t.session = 1;
  return t;
}

// Clears hasIndex1, so the index1 of 0 left by Track must not count as a position.
CueTrack NoIndex1(std::int32_t mode) {
  CueTrack t = Track(mode, 0);
  t.hasIndex1 = false;
  return t;
}

// The cases read its arguments as sector mode, kRawPart bits, first disc sector, end sector
// (exclusive), bytes per sector and byte offset in the file.
constexpr auto& E = MakeExtent;

// Worked example for the pregap case: the second track's INDEX 01 is 3*60*75 = 13500 sectors, so
// the first extent covers 0..13500. The 150 PREGAP sectors push the second extent to 13650, and it
// ends at the 20000 file sectors plus 150. Its file offset stays 13500 * 2352, because a PREGAP is
// not stored in the file.
TEST(LayOutExtents, TracksAndPregaps) {
  const std::uint32_t s = 20000;
  const struct {
    const char* name;
    std::vector<CueTrack> tracks;
    std::uint64_t fileBytes;
    // In the "modes" case each extent's file offset is the track's INDEX 01 times that track's own
    // sector size (the CDG track at 100 * 2448). The sector mode and raw bits come from
    // LayoutOfMode for each cue mode.
    std::vector<Extent> extents;
  } cases[] = {
      {"one MODE1/2048 track", {Track(kCueModeMode1_2048, 0)}, 1000 * 2048, {E(2, 0x00, 0, 1000, 2048, 0)}},
      {"pregap sectors lie between the extents",
       {Track(kCueModeAudio, 0), Track(kCueModeAudio, 3 * 60 * 75, 150)},
       std::uint64_t{s} * 2352,
       {E(1, 0, 0, 13500, 2352, 0), E(1, 0, 13650, s + 150, 2352, 13500ull * 2352)}},
      {"the first track starts at 0 whatever its INDEX 01; the stored INDEX 00 stretch is the previous track's",
       {Track(kCueModeAudio, 75), Track(kCueModeAudio, 225)},
       302 * 2352,
       {E(1, 0, 0, 225, 2352, 0), E(1, 0, 225, 302, 2352, 225 * 2352)}},
      // Every file sector at its file position plus the PREGAPs so far, where the TOC puts it.
      {"a PREGAP of the first track puts its first sector after the gap",
       {Track(kCueModeAudio, 0, 75), Track(kCueModeAudio, 150)},
       302 * 2352,
       {E(1, 0, 75, 225, 2352, 0), E(1, 0, 225, 377, 2352, 150 * 2352)}},
      {"a PREGAP and a stored INDEX 00 stretch on the first track",
       {Track(kCueModeAudio, 150, 75), Track(kCueModeAudio, 300)},
       400 * 2352,
       {E(1, 0, 75, 375, 2352, 0), E(1, 0, 375, 475, 2352, 300 * 2352)}},
      {"PREGAPs on the middle and the last track",
       {Track(kCueModeMode1_2048, 0), Track(kCueModeAudio, 100, 150), Track(kCueModeAudio, 200, 75)},
       300 * 2352,
       {E(2, 0, 0, 100, 2048, 0), E(1, 0, 250, 350, 2352, 100 * 2352), E(1, 0, 425, 525, 2352, 200 * 2352)}},
      {"modes",
       {Track(kCueModeMode1_2352, 0), Track(kCueModeCdg, 100), Track(kCueModeMode2_2336, 200),
        Track(kCueModeOther, 300), Track(kCueModeCdi_2352, 400)},
       500ull * 2352,
       {E(2, 0x0B, 0, 100, 2352, 0), E(1, 0x00, 100, 200, 2448, 100 * 2448), E(4, 0x00, 200, 300, 2336, 200 * 2336),
        E(3, 0x03, 300, 400, 2352, 300 * 2352), E(4, 0x0F, 400, 500, 2352, 400 * 2352)}},
  };
  // Each case starts from an empty sheet with only its tracks set; bad is reported only through
  // the failure message.
  for (const auto& c : cases) {
    CueSheet sheet{};
    sheet.tracks = c.tracks;
    std::vector<Extent> extents;
    int bad = 0;
    ASSERT_TRUE(LayOutExtents(sheet, c.fileBytes, &extents, &bad)) << c.name;
    EXPECT_EQ(extents, c.extents) << c.name;
  }
}

// EXPECT rather than ASSERT, so a parse failure is reported and the test still goes on with
// whatever the parser filled in.
CueSheet ParsedSheet(const std::string& text) {
  CueSheet sheet{};
  EXPECT_TRUE(ParseCueSheet(&sheet, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  return sheet;
}

// A disc over several files: the files end to end, each track from its INDEX 01 to the
// next one's, split where a file ends.
TEST(LayOutFileExtents, FilesEndToEnd) {
  // Audio layouts for files of 1000, 2000 and 1500 sectors; the trailing true marks them as WAVE
  // files.
  const SheetFile wav1000{LayoutOfMode(kCueModeAudio), 1000, true};
  const SheetFile wav2000{LayoutOfMode(kCueModeAudio), 2000, true};
  const SheetFile wav1500{LayoutOfMode(kCueModeAudio), 1500, true};
  const struct {
    const char* name;
    std::string sheet;
    std::vector<SheetFile> files;
    std::vector<Extent> extents;
    // Positions on the files joined end to end, where each file starts at the sum of the sectors
    // before it.
    std::vector<std::int32_t> starts;  // the joined sheet's INDEX 01 positions
  } cases[] = {
      {"INDEX 00 at the end of the previous file",
       "FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nFILE b.wav WAVE\nTRACK 2 AUDIO\nINDEX 01 0:0:0\n"
       "TRACK 3 AUDIO\nINDEX 00 0:20:0\nFILE c.wav WAVE\nINDEX 01 0:0:0\n",
       {wav1000, wav2000, wav1500},
       {InSource(E(1, 0, 0, 1000, 2352, 0), 0), InSource(E(1, 0, 1000, 3000, 2352, 0), 1),
        InSource(E(1, 0, 3000, 4500, 2352, 0), 2)},
       {0, 1000, 3000}},
      {"a data BIN, then audio BINs with their pregaps at their start",
       "FILE d.bin BINARY\nTRACK 1 MODE1/2352\nINDEX 01 0:0:0\nFILE e.bin BINARY\nTRACK 2 AUDIO\n"
       "INDEX 00 0:0:0\nINDEX 01 0:2:0\nFILE f.bin BINARY\nTRACK 3 AUDIO\nINDEX 00 0:0:0\nINDEX 01 0:2:0\n",
       {{LayoutOfMode(kCueModeMode1_2352), 1000, false}, {LayoutOfMode(kCueModeAudio), 500, false},
        {LayoutOfMode(kCueModeAudio), 400, false}},
       {InSource(E(2, 0x0B, 0, 1000, 2352, 0), 0), InSource(E(1, 0, 1000, 1150, 2352, 0), 1),
        InSource(E(1, 0, 1150, 1500, 2352, 150 * 2352), 1), InSource(E(1, 0, 1500, 1650, 2352, 0), 2),
        InSource(E(1, 0, 1650, 1900, 2352, 150 * 2352), 2)},
       {0, 1150, 1650}},
      {"a PREGAP before the first track",
       "FILE a.wav WAVE\nTRACK 1 AUDIO\nPREGAP 0:3:0\nINDEX 01 0:0:0\nFILE b.wav WAVE\nTRACK 2 AUDIO\n"
       "INDEX 01 0:0:0\n",
       {wav1000, wav2000},
       {InSource(E(1, 0, 225, 1225, 2352, 0), 0), InSource(E(1, 0, 1225, 3225, 2352, 0), 1)},
       {0, 1000}},
      {"a hidden first track in a file of its own",
       "FILE 0.wav WAVE\nTRACK 1 AUDIO\nINDEX 00 0:0:0\nFILE 1.wav WAVE\nINDEX 01 0:0:0\n",
       {wav1000, wav2000},
       {InSource(E(1, 0, 0, 1000, 2352, 0), 0), InSource(E(1, 0, 1000, 3000, 2352, 0), 1)},
       {1000}},
      {"two tracks in one file of three",
       "FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nTRACK 2 AUDIO\nINDEX 01 0:10:0\n"
       "FILE b.wav WAVE\nTRACK 3 AUDIO\nINDEX 01 0:0:0\nFILE c.wav WAVE\nTRACK 4 AUDIO\nINDEX 01 0:0:0\n",
       {wav1000, wav2000, wav1500},
       {InSource(E(1, 0, 0, 750, 2352, 0), 0), InSource(E(1, 0, 750, 1000, 2352, 750 * 2352), 0),
        InSource(E(1, 0, 1000, 3000, 2352, 0), 1), InSource(E(1, 0, 3000, 4500, 2352, 0), 2)},
       {0, 750, 1000, 3000}},
      {"a last track that was not ripped",
       "FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 0:0:0\n"
       "FILE b.wav WAVE\nTRACK 2 AUDIO\nINDEX 01 0:0:0\nTRACK 3 MODEx/2xxx\nINDEX 00 0:20:0\n",
       {wav1000, wav2000},
       {InSource(E(1, 0, 0, 1000, 2352, 0), 0), InSource(E(1, 0, 1000, 3000, 2352, 0), 1)},
       {0, 1000}},
  };
  // Worked example for the data BIN case: d.bin holds sectors 0..1000. e.bin's INDEX 01 at 0:2:0
  // is 150 sectors into it, so its first 150 sectors still belong to track 1 and become their own
  // extent (1000..1150, offset 0 in source 1). Track 2 then runs from 1150 with offset 150 * 2352.
  // In the hidden-track case only track 1 exists, and its joined INDEX 01 is 1000, the start of
  // 1.wav. In the unripped-track case the joined sheet keeps only two tracks and no extent is laid
  // for track 3.
  for (const auto& c : cases) {
    const CueSheet sheet = ParsedSheet(c.sheet);
    std::vector<Extent> extents;
    CueSheet joined{};
    int bad = 0;
    ASSERT_TRUE(LayOutFileExtents(sheet, c.files, &extents, &joined, &bad)) << c.name << ", track " << bad;
    EXPECT_EQ(extents, c.extents) << c.name;
    std::vector<std::int32_t> starts;
    // Only index1 of each joined track is checked here; the joined sheet's other fields are left
    // to the full-load tests.
    for (const CueTrack& t : joined.tracks) starts.push_back(t.index1);
    EXPECT_EQ(starts, c.starts) << c.name;
  }
}

// Every file in these sheets holds 100 sectors. In the first case 0:1:25 is 75 + 25 = 100, so an
// INDEX 01 equal to the file's sector count counts as outside it. The second case reports the
// track that has only INDEX 00, not the later track whose INDEX 01 is valid.
TEST(LayOutFileExtents, RefusesTracksThatCannotBeLaidOut) {
  const SheetFile wav100{LayoutOfMode(kCueModeAudio), 100, true};
  const struct {
    const char* name;
    std::string sheet;
    int badTrack;
  } cases[] = {
      {"INDEX 01 at the end of its file",
       "FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nFILE b.wav WAVE\nTRACK 2 AUDIO\nINDEX 01 0:1:25\n", 2},
      {"no INDEX 01 before the last track",
       "FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nFILE b.wav WAVE\nTRACK 2 AUDIO\nINDEX 00 0:0:0\n"
       "TRACK 3 AUDIO\nINDEX 01 0:0:10\n", 2},
      {"INDEX 01 before the one of the track before",
       "FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 0:0:50\nTRACK 2 AUDIO\nINDEX 01 0:0:10\n"
       "FILE b.wav WAVE\nTRACK 3 AUDIO\nINDEX 01 0:0:0\n", 2},
  };
  for (const auto& c : cases) {
    const CueSheet sheet = ParsedSheet(c.sheet);
    // The sizes of the files on disk play no part here; every FILE line gets the same 100-sector
    // audio layout.
    std::vector<SheetFile> files(sheet.files.size(), wav100);
    std::vector<Extent> extents;
    CueSheet joined{};
    int bad = 0;
    EXPECT_FALSE(LayOutFileExtents(sheet, files, &extents, &joined, &bad)) << c.name;
    EXPECT_EQ(bad, c.badTrack) << c.name;
  }
}

TEST(LayOutExtents, RefusesTracksThatCannotBeLaidOut) {
  const struct {
    const char* name;
    std::vector<CueTrack> tracks;
    std::uint64_t fileBytes;
    // A refused case reports the earlier track when two positions collide: both tracks at 0, or a
    // second track at -75, blame track 1, whose extent would be empty or negative. An empty file
    // and a file of 2^32 sectors of 2048 bytes both blame the only track.
    int badTrack;
  } cases[] = {
      {"times going back (one file per track)", {Track(kCueModeAudio, 0), Track(kCueModeAudio, 0)}, 10 * 2352, 1},
      {"last track after the end of the file", {Track(kCueModeAudio, 0), Track(kCueModeAudio, 500)}, 100 * 2352, 2},
      {"negative time", {Track(kCueModeAudio, 0), Track(kCueModeAudio, -75)}, 100 * 2352, 1},
      {"empty data file", {Track(kCueModeMode1_2048, 0)}, 0, 1},
      {"beyond 32-bit sectors", {Track(kCueModeMode1_2048, 0)}, (1ull << 32) * 2048, 1},
      {"first track's INDEX 01 past the file", {Track(kCueModeAudio, 50 * 60 * 75)}, 302 * 2352, 1},
      {"first track's INDEX 01 after the second track's",
       {Track(kCueModeAudio, 300), Track(kCueModeAudio, 150)}, 302 * 2352, 1},
      {"first track without INDEX 01", {NoIndex1(kCueModeMode1_2048)}, 100 * 2048, 1},
      {"later track without INDEX 01", {Track(kCueModeAudio, 0), NoIndex1(kCueModeAudio)}, 100 * 2352, 2},
  };
  // bad starts at 0 so that a case which wrongly succeeds also fails the badTrack comparison.
  for (const auto& c : cases) {
    CueSheet sheet{};
    sheet.tracks = c.tracks;
    std::vector<Extent> extents;
    int bad = 0;
    EXPECT_FALSE(LayOutExtents(sheet, c.fileBytes, &extents, &bad)) << c.name;
    EXPECT_EQ(bad, c.badTrack) << c.name;
  }
}

// Unlike LayOutExtents, this check blames the later of two colliding tracks. It accepts an INDEX
// 01 of 374 but refuses 375 in a file of 375 sectors, so the last valid position is sectorCount -
// 1.
TEST(CheckAudioTracks, TracksInOrderInsideTheAudio) {
  const struct {
    const char* name;
    std::vector<CueTrack> tracks;
    std::uint32_t sectorCount;
    int badTrack;  // 0: accepted
  } cases[] = {
      {"in order", {Track(kCueModeAudio, 0), Track(kCueModeAudio, 150), Track(kCueModeAudio, 374)}, 375, 0},
      {"out of order", {Track(kCueModeAudio, 300), Track(kCueModeAudio, 75)}, 375, 2},
      {"two tracks at one time", {Track(kCueModeAudio, 0), Track(kCueModeAudio, 0)}, 375, 2},
      {"past the end of the audio", {Track(kCueModeAudio, 0), Track(kCueModeAudio, 10 * 60 * 75)}, 375, 2},
      {"at the end of the audio", {Track(kCueModeAudio, 375)}, 375, 1},
      {"no INDEX 01", {Track(kCueModeAudio, 0), NoIndex1(kCueModeAudio)}, 375, 2},
      {"negative time", {Track(kCueModeAudio, -75)}, 375, 1},
  };
  for (const auto& c : cases) {
    CueSheet sheet{};
    sheet.tracks = c.tracks;
    int bad = 0;
    // The call must return true exactly for the cases with badTrack 0, and bad must then still
    // read 0.
    EXPECT_EQ(CheckAudioTracks(sheet, c.sectorCount, &bad), c.badTrack == 0) << c.name;
    EXPECT_EQ(bad, c.badTrack) << c.name;
  }
}

TEST(ProbeMode2Sector, ModeAndFormBytes) {
  const struct {
    std::uint8_t mode, submode, sectorMode;
  } cases[] = {{2, 0x20, 5}, {2, 0x08, 4}, {1, 0x20, 2}, {0, 0, 3}, {0xFF, 0, 3}};
  for (const auto& c : cases) {
    std::uint8_t sector[32] = {};
    sector[15] = c.mode;
    sector[18] = c.submode;
    EXPECT_EQ(ProbeMode2Sector(sector), c.sectorMode) << int{c.mode};
  }
}

// A raw mode-2 sector head: sync, header with the mode byte, subheader with submode.
Bytes Mode2Head(std::uint8_t mode, std::uint8_t submode) {
  // 32 bytes cover what ProbeMode2Sector reads: the sync pattern, the four header bytes and the
  // subheader.
  Bytes b(32, 0);
  b[0] = 0;
  for (int i = 1; i < 11; ++i) b[i] = 0xFF;
  b[15] = mode;
  // The submode goes into both subheader copies, bytes 18 and 22, though the probe reads only byte
  // 18.
  b[16 + 2] = submode;
  b[20 + 2] = submode;
  return b;
}

// MountInfo is packed: the checks take its fields by value (+field), never by reference.
struct Loaded {
  // -1 until Load stores the loader's result, so a test that never loads cannot pass as a success.
  int result = -1;
  MountInfo info{};
  std::u16string text;
  // Releasing in the destructor frees what a load produced even when an ASSERT leaves the test
  // early. ReleaseMountInfo is also called here after OneFilePerTrack releases the info itself.
  ~Loaded() { ReleaseMountInfo(&info); }
  std::vector<Extent> Extents() const {
    std::vector<Extent> out;
    // WAVE loads publish no extent table, so this gives an empty list instead of reading through a
    // null address.
    if (info.extentTable == 0) return out;
    // The table is held as an integer address. A little-endian 16-bit count comes first, and the
    // entries start at byte 4 and are copied as raw Extent records.
    const auto* table = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(info.extentTable));
    out.resize(LoadLE16(table));
    std::memcpy(out.data(), table + 4, out.size() * sizeof(Extent));
    return out;
  }
};

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  // Linux only: each entry of /proc/self/fd is an open descriptor. The tests compare counts taken
  // the same way at two moments, so only the difference between them matters.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

void Load(const std::u16string& sheet, Loaded* out) {
  // Presets two fields as a caller would. The failure test expects a failed load to leave the
  // struct exactly as preset, with these two fields and zeros elsewhere.
  out->info.imageKind = kImageKindSingleFile;
  out->info.sessionCount = 1;
  // Zero-filled, so the text stays empty when the loader writes no message.
  char16_t text[kErrorTextUnits] = {};
  out->result = LoadCueSheet(&out->info, sheet.c_str(), text);
  out->text = text;
}

std::u16string Sheet(const TempFolder& folder, const std::string& name, const std::string& text) {
  // Writes the sheet text as the whole content of the file and returns its full path, ready for
  // Load.
  return folder.Make(name, text.size(), {{0, Bytes(text.begin(), text.end())}});
}

// The three tracks start at 0, 0:1:25 = 100 and 0:2:50 = 200 sectors. The mode-2 heads at sectors
// 0 and 200 carry submodes 0x20 and 0x08, so the two MODE2/2352 tracks are probed to sector modes
// 5 and 4, while the audio track between them stays mode 1.
TEST(LoadCueSheet, DataSheetWithModeTwoProbe) {
  TempFolder folder;
  const std::size_t before = OpenDescriptors();
  folder.Make("disc.bin", 300 * 2352, {{0, Mode2Head(2, 0x20)}, {200 * 2352, Mode2Head(2, 0x08)}});
  Loaded l;
  Load(Sheet(folder, "disc.cue",
             "FILE \"disc.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
             " TRACK 02 AUDIO\n  INDEX 01 00:01:25\n TRACK 03 MODE2/2352\n  INDEX 01 00:02:50\n"),
       &l);
  ASSERT_EQ(l.result, kLoaderSuccess) << Utf16ToUtf8(l.text);
  EXPECT_EQ(l.Extents(), (std::vector<Extent>{E(5, 0x0F, 0, 100, 2352, 0), E(1, 0, 100, 200, 2352, 100 * 2352),
                                              E(4, 0x0F, 200, 300, 2352, 200 * 2352)}));
  EXPECT_EQ(+l.info.sectorCount, 300u);
  EXPECT_EQ(+l.info.sectorSize, 2352);
  EXPECT_EQ(+l.info.mediaType, kMediaTypeCd);
  EXPECT_EQ(+l.info.imageKind, kImageKindSingleFile);
  EXPECT_EQ(+l.info.sessionCount, 1);
  EXPECT_NE(+l.info.fullToc, 0u);
  // The sheet has no TITLE or PERFORMER lines, so no CD-TEXT block is built.
  EXPECT_EQ(+l.info.cdText, 0u);
  EXPECT_NE(+l.info.imageFile, 0u);
  EXPECT_EQ(OpenDescriptors(), before + 1);  // the data file, nothing else
}

TEST(LoadCueSheet, FindsTheDataFile) {
  const struct {
    const char* name;
    std::vector<std::string> present;
    std::string fileLine;
    std::string expectOpened;  // the file whose size shows it was used
  } cases[] = {
      {"named file", {"album.bin", "named file.bin"}, "FILE \"named file.bin\" BINARY", "named file.bin"},
      {"sheet name with the FILE extension", {"album.iso", "album.bin"}, "FILE \"gone.iso\" BINARY", "album.iso"},
      {"sheet name with bin when the FILE's wav is missing", {"album.bin"}, "FILE \"Track 1.wav\" BINARY",
       "album.bin"},
      {"an extension of 8 or more is not remembered", {"album.img"}, "FILE \"x.verylong\" BINARY", "album.img"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // The i-th present file holds 10 + i sectors of 2048 bytes, so sectorCount shows which file
    // the loader opened.
    for (std::size_t i = 0; i < c.present.size(); ++i) folder.Make(c.present[i], (10 + i) * 2048);
    // The expected count is 10 plus the position of expectOpened in the present list.
    const std::size_t sectors = 10 + (std::find(c.present.begin(), c.present.end(), c.expectOpened) - c.present.begin());
    Loaded l;
    Load(Sheet(folder, "album.cue", c.fileLine + "\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"), &l);
    ASSERT_EQ(l.result, kLoaderSuccess) << c.name;
    EXPECT_EQ(+l.info.sectorCount, sectors) << c.name;
  }
}

TEST(LoadCueSheet, AbsoluteFileNameIsUsedUnchanged) {
  TempFolder folder;
  TempFolder elsewhere;
  // The FILE line carries this full path in another folder, and the 7-sector size shows that this
  // file and not a neighbour of the sheet was opened.
  const std::u16string data = elsewhere.Make("data.iso", 7 * 2048);
  Loaded l;
  Load(Sheet(folder, "a.cue", "FILE \"" + Utf16ToUtf8(data) + "\" BINARY\nTRACK 1 MODE1/2048\nINDEX 1 0:0:0\n"), &l);
  ASSERT_EQ(l.result, kLoaderSuccess) << Utf16ToUtf8(l.text);
  EXPECT_EQ(+l.info.sectorCount, 7u);
}

TEST(LoadCueSheet, Failures) {
  const struct {
    const char* name;
    std::string sheet;  // empty: no sheet file
    std::vector<std::string> present;
    int result;
    // Only the first "$" is replaced below, by the folder path with its trailing separator.
    std::string text;    // "$" stands for the folder
    std::string notice;  // the line error shown before the report
  } cases[] = {
      {"missing sheet", "", {}, kLoaderFileMissing, "Can't find the file $album.cue."},
      {"parse failure", "CATALOG 12345678901234\nFILE a.bin BINARY\n", {"a.bin"}, kLoaderBadImage,
       "Failed to parse file", "Error to parse .cue, line 1: CATALOG"},
      {"data file and substitutes missing", "FILE \"Some Name.flac\" BINARY\nTRACK 1 AUDIO\n", {"album.iso"},
       kLoaderFileMissing, "Can't find the file $album.flac."},
      {"MOTOROLA", "FILE a.bin MOTOROLA\nTRACK 1 AUDIO\n", {"a.bin"}, kLoaderBadImage,
       "Unknown CUE file type:MOTOROLA"},
      {"MP3", "FILE a.mp3 MP3\nTRACK 1 AUDIO\n", {"a.mp3"}, kLoaderBadImage, "Unknown CUE file type:MP3"},
      {"no FILE line", "TRACK 1 AUDIO\n", {"album.bin"}, kLoaderBadImage, "Unknown CUE file type:UNKNOWN"},
      // With no file of the sheet's name beside it either, the type is still what is
      // reported, not a path built from the empty name.
      {"no FILE line, no data file", "TRACK 1 AUDIO\n", {}, kLoaderBadImage, "Unknown CUE file type:UNKNOWN"},
      {"garbage", "\x89PNG\r\n\x1a\n\x01\x02", {}, kLoaderBadImage, "Unknown CUE file type:UNKNOWN"},
      {"UTF-16 text", std::string("\xFF\xFE" "F\0I\0L\0E\0 \0a\0.\0b\0i\0n\0 \0B\0I\0N\0A\0R\0Y\0\n\0", 36),
       {"a.bin"}, kLoaderBadImage, "Unknown CUE file type:UNKNOWN"},
      {"no TRACK line", "FILE a.bin BINARY\n", {"a.bin"}, kLoaderBadImage, "No TRACK in the cue sheet"},
      {"no TRACK line, WAVE", "FILE a.wav WAVE\n", {"a.wav"}, kLoaderBadImage, "No TRACK in the cue sheet"},
      {"one file per track, no INDEX 01", "FILE a.bin BINARY\nTRACK 1 AUDIO\nFILE b.bin BINARY\nTRACK 2 AUDIO\n",
       {"a.bin", "b.bin"}, kLoaderBadImage, "Track 1 lies outside the data file or overlaps the one before it"},
      {"one file per track, the second missing",
       "FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nFILE b.bin BINARY\nTRACK 2 AUDIO\nINDEX 01 0:0:0\n",
       {"a.bin"}, kLoaderFileMissing, "Can't find the file $b.bin."},
      {"one file per track, INDEX 01 past its file",
       "FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nFILE b.bin BINARY\nTRACK 2 AUDIO\nINDEX 01 0:2:0\n",
       {"a.bin", "b.bin"}, kLoaderBadImage, "Track 2 lies outside the data file or overlaps the one before it"},
      {"one file per track, the second not audio",
       "FILE a.bin BINARY\nTRACK 1 MODE1/2352\nINDEX 01 0:0:0\nFILE b.wav WAVE\nTRACK 2 AUDIO\nINDEX 01 0:0:0\n",
       {"a.bin", "b.wav"}, kLoaderBadImage, "Unknown format, tag=00000000"},
      {"one file per track, MP3",
       "FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nFILE b.mp3 MP3\nTRACK 2 AUDIO\nINDEX 01 0:0:0\n",
       {"a.bin", "b.mp3"}, kLoaderBadImage, "Unknown CUE file type:MP3"},
      {"track beyond the file",
       "FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 00:00:00\nTRACK 2 AUDIO\nINDEX 01 10:00:00\n", {"a.bin"},
       kLoaderBadImage, "Track 2 lies outside the data file or overlaps the one before it"},
      {"unsupported audio", "FILE a.wav WAVE\nTRACK 1 AUDIO\n", {"a.wav"}, kLoaderBadImage,
       "Unknown format, tag=00000000"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::size_t before = OpenDescriptors();
    // Each present file is 100 sectors of 2352 bytes with no content written into it, so a WAVE
    // file among them has no valid header.
    for (const std::string& name : c.present) folder.Make(name, 100 * 2352);
    // An empty sheet text means no sheet is written; the path is still built so that the loader
    // looks for it.
    const std::u16string sheet = c.sheet.empty() ? folder.WidePath("album.cue") : Sheet(folder, "album.cue", c.sheet);
    // Clears any notice left by an earlier case, so the notice taken after the load belongs to
    // this case alone.
    TakeLoaderNotice();
    Loaded l;
    Load(sheet, &l);
    EXPECT_EQ(l.result, c.result) << c.name;
    std::string expected = c.text;
    if (const auto at = expected.find('$'); at != std::string::npos) expected.replace(at, 1, folder.Path(""));
    EXPECT_EQ(Utf16ToUtf8(l.text), expected) << c.name;
    EXPECT_EQ(Utf16ToUtf8(TakeLoaderNotice()), c.notice) << c.name;
    MountInfo empty{};
    empty.imageKind = kImageKindSingleFile;
    empty.sessionCount = 1;
    // A byte-for-byte comparison of the whole struct: a failed load may leave neither a table
    // pointer nor an open file handle behind.
    EXPECT_EQ(std::memcmp(&l.info, &empty, sizeof(MountInfo)), 0) << c.name << ": a failed load holds nothing";
    EXPECT_EQ(OpenDescriptors(), before) << c.name << ": every file is closed";
  }
}

TEST(LoadCueSheet, WaveSheet) {
  TempFolder folder;
  // The FILE line below names a .flac file that does not exist, so the loader falls back to
  // album.wav, 40000 sectors of PCM after a 44-byte header.
  folder.Make("album.wav", 44 + 40000 * 2352, {{0, WavHeader(2, 44100, 16, 40000 * 2352)}});
  Loaded l;
  Load(Sheet(folder, "album.cue",
             "TITLE \"Album\"\nPERFORMER \"Band\"\nFILE \"Album Name.flac\" WAVE\n"
             "TRACK 01 AUDIO\n TITLE \"One\"\n INDEX 01 00:00:00\n"
             "TRACK 02 AUDIO\n TITLE \"Two\"\n INDEX 00 03:58:00\n INDEX 01 04:00:00\n"),
       &l);
  ASSERT_EQ(l.result, kLoaderSuccess) << Utf16ToUtf8(l.text);
  EXPECT_EQ(+l.info.imageKind, kImageKindWav);
  EXPECT_EQ(+l.info.sectorCount, 40000u);
  EXPECT_EQ(+l.info.sectorSize, 2352);
  EXPECT_EQ(+l.info.mediaType, kMediaTypeCd);
  // A WAVE load describes its audio through imageKind and the audio source, not through extents.
  EXPECT_EQ(+l.info.extentTable, 0u);
  ASSERT_NE(+l.info.fullToc, 0u);
  ASSERT_NE(+l.info.cdText, 0u);
  const auto* toc = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(l.info.fullToc));
  // The big-endian length excludes its own two bytes: 2 bytes plus five 11-byte descriptors gives
  // 57.
  EXPECT_EQ(LoadBE16(toc), 57);
  // The third descriptor holds the lead-out. 40000 sectors plus the 150-sector offset is 40150,
  // which is 535 seconds and 25 frames, or 08:55:25.
  EXPECT_EQ(toc[4 + 2 * 11 + 8], 8);  // A2 at 08:55:25
  EXPECT_EQ(toc[4 + 2 * 11 + 9], 55);
  EXPECT_EQ(toc[4 + 2 * 11 + 10], 25);
  const auto* text = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(l.info.cdText));
  // Skips the 4-byte block header and the 4 header bytes of the first pack. The album title and
  // the two track titles follow as NUL-separated text, of which the first 12 bytes are compared.
  EXPECT_EQ(std::memcmp(text + 4 + 4, "Album\0One\0Two\0", 12), 0);
}

// A WAVE sheet whose tracks cannot lie on its audio is refused like a BINARY one, and the
// load leaves nothing open.
TEST(LoadCueSheet, WaveSheetsThatCannotExist) {
  const struct {
    const char* name;
    const char* tracks;
    const char* text;
  } cases[] = {
      {"tracks out of order", "TRACK 01 AUDIO\nINDEX 01 00:04:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
       "Track 2 lies outside the data file or overlaps the one before it"},
      {"track past the end of the audio", "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 10:00:00\n",
       "Track 2 lies outside the data file or overlaps the one before it"},
      {"track without INDEX 01", "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:02:00\n",
       "Track 2 lies outside the data file or overlaps the one before it"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::size_t before = OpenDescriptors();
    // 375 sectors of audio, so 10:00:00 lies far past the end, and INDEX 01 at 00:01:00 comes
    // before track 1's 00:04:00.
    folder.Make("album.wav", 44 + 375 * 2352, {{0, WavHeader(2, 44100, 16, 375 * 2352)}});  // 5 seconds
    Loaded l;
    Load(Sheet(folder, "album.cue", std::string("FILE \"album.wav\" WAVE\n") + c.tracks), &l);
    EXPECT_EQ(l.result, kLoaderBadImage) << c.name;
    EXPECT_EQ(Utf16ToUtf8(l.text), c.text) << c.name;
    // A refused WAVE sheet leaves neither a TOC nor an image file behind, even though the sheet
    // parsed and the audio was read.
    EXPECT_EQ(+l.info.fullToc, 0u) << c.name;
    EXPECT_EQ(+l.info.imageFile, 0u) << c.name;
    EXPECT_EQ(OpenDescriptors(), before) << c.name << ": every file is closed";
  }
}

// A sheet with a file per track: every file is a source of the request, the first one as
// imageFile; the request holds every file open until it is released.
TEST(LoadCueSheet, OneFilePerTrack) {
  TempFolder folder;
  const std::size_t before = OpenDescriptors();
  // 300 sectors of 2048 bytes. The audio file below holds 200 sectors of PCM, so the joined disc
  // has 500 sectors.
  folder.Make("data.bin", 300 * 2048);
  Bytes header = WavHeader(2, 44100, 16, 200 * 2352);
  folder.Make("sub/audio.wav", 44 + 200 * 2352, {{0, header}});
  Loaded l;
  Load(Sheet(folder, "album.cue",
             "TITLE \"Album\"\nFILE data.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
             // Written on Windows: a backslash separates the folder.
             "FILE \"sub\\audio.wav\" WAVE\n"
             "TRACK 02 AUDIO\nTITLE \"Song\"\nINDEX 00 00:00:00\nINDEX 01 00:01:00\n"),
       &l);
  ASSERT_EQ(l.result, kLoaderSuccess) << Utf16ToUtf8(l.text);
  EXPECT_EQ(+l.info.imageKind, kImageKindMultiFile);
  // The sum of both files' sectors; sectorSize follows the first track's 2048.
  EXPECT_EQ(+l.info.sectorCount, 500u);
  EXPECT_EQ(+l.info.sectorSize, 2048);
  EXPECT_NE(+l.info.imageFile, 0u);
  EXPECT_NE(+l.info.cdText, 0u);
  // kindData is read field by field through offsetof and little-endian loads instead of through a
  // cast.
  EXPECT_EQ(LoadLE32(l.info.kindData + offsetof(MultiFileKindData, sourceCount)), 2u);
  const auto* sources = BlockAt<const std::uint8_t>(LoadLE64(l.info.kindData + offsetof(MultiFileKindData, sourceTable)));
  ASSERT_NE(sources, nullptr);
  // The first source's file slot is 0 because that file is published as imageFile.
  EXPECT_EQ(LoadLE64(sources + offsetof(SourceEntry, file)), 0u) << "the first file is imageFile";
  EXPECT_EQ(sources[offsetof(SourceEntry, kind)], kImageKindSingleFile);
  const std::uint8_t* second = sources + sizeof(SourceEntry);
  EXPECT_NE(LoadLE64(second + offsetof(SourceEntry, file)), 0u);
  EXPECT_EQ(second[offsetof(SourceEntry, kind)], kImageKindWav);
  const std::vector<Extent> extents = l.Extents();
  // The 75 pregap sectors at the start of the audio file are the data track's in the TOC,
  // stored as audio.
  EXPECT_EQ(extents, (std::vector<Extent>{InSource(E(2, 0, 0, 300, 2048, 0), 0), InSource(E(1, 0, 300, 375, 2352, 0), 1),
                                          InSource(E(1, 0, 375, 500, 2352, 75 * 2352), 1)}));
  // One descriptor for each file of the sheet stays open while the info is held.
  EXPECT_EQ(OpenDescriptors(), before + 2);
  ReleaseMountInfo(&l.info);
  EXPECT_EQ(OpenDescriptors(), before) << "every file is closed";
}

TEST(LoadCueSheet, WaveSheetReportsTheAudioFileItOpened) {
  TempFolder folder;
  Bytes header = WavHeader(2, 44100, 16, 2352);
  // Byte 24 of the WAV header is the sample rate. Changing it to 48000 makes the audio unsupported
  // while the header stays well formed.
  StoreLE32(header.data() + 24, 48000);
  folder.Make("album.wav", 44 + 2352, {{0, header}});
  Loaded l;
  Load(Sheet(folder, "album.cue", "FILE \"missing.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"), &l);
  EXPECT_EQ(l.result, kLoaderUnsupportedAudio);
  // The message names album.wav, the substitute that was opened, rather than missing.wav from the
  // FILE line.
  EXPECT_NE(l.text.find(u"File: " + folder.WidePath("album.wav") + u"\n"), std::u16string::npos)
      << Utf16ToUtf8(l.text);
}

}  // namespace
}  // namespace nimbrova
