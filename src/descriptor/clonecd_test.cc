/*
 * Exercises the CloneCD loader at four depths: ParseControlFile on control text that ControlText
 * renders from Entry lists, SectorModeOfRawBytes on synthetic raw sectors, BuildSessionExtentList
 * fed the parsed full TOC and a probe lambda in place of an image file, and LoadCloneCdImage over
 * real .ccd, .img and .sub files in a temporary folder. TrackAt and SessionPoints turn sector
 * numbers into the MSF fields an entry holds, so the tests can state discs in sectors. The fixture
 * zeroes its MountInfo before every Load and releases it in TearDown, so each load starts from the
 * same state.
 */
#include "descriptor/clonecd.h"

#include "common/bytes.h"
#include "common/crc.h"
#include "common/ecma130.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "loader/test_files.h"
#include "toc/full_toc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_files::TempFolder;

// One [Entry n] of a control file.
struct Entry {
  int session;
  int point;
  int control;
  int pMinute;
  int pSecond;
  int pFrame;
  // Build writes ADR and Control after a literal "0x0" using decimal digits, so both must stay
  // within 0 to 9 to come out as one hexadecimal digit.
  int adr = 1;
};

// A track entry at a sector number, and the A0-A2 entries of a session.
Entry TrackAt(int session, int track, int control, int lba) {
  // Sector numbers start 150 frames (two seconds) after MSF 00:00:00, and an MSF address splits
  // the frame count into minutes of 4500 frames, seconds of 75 and frames: lba 1000 gives 1150,
  // that is 00:15:25; lba 12400 gives 12550, that is 02:47:25.
  const int b = lba + 150;
  return {session, track, control, b / 4500, b / 75 % 60, b % 75};
}
// A0 and A1 carry the first and last track number in PMin, A2 the lead-out address; the fixed
// order A0, A1, A2 is what lets tests index entries[2] as the A2 and descriptor 3 as the first
// track.
std::vector<Entry> SessionPoints(int session, int firstTrack, int lastTrack, int control, int leadOut) {
  const Entry a2 = TrackAt(session, 0xA2, control, leadOut);
  return {{session, 0xA0, control, firstTrack, 0, 0}, {session, 0xA1, control, lastTrack, 0, 0}, a2};
}

// Defaults to version 3 and one session; TocEntries always equals entries.size(), so removing or
// replacing entries keeps the count consistent.
struct ControlText {
  int version = 3;
  int sessions = 1;
  std::vector<Entry> entries;
  std::string disc;   // more lines of [Disc]
  std::string extra;  // more sections

  std::string Build() const {
    std::string text = "[CloneCD]\nVersion=" + std::to_string(version) + "\n[Disc]\nTocEntries=" +
                       std::to_string(entries.size()) + "\nSessions=" + std::to_string(sessions) + "\n" + disc;
    // Five characters plus the terminator are enough, since Point is at most 0xff; it is written
    // in lowercase, as in "Point=0xa2".
    char hex[8];
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      std::snprintf(hex, sizeof(hex), "0x%02x", e.point);
      // Every entry carries PLBA=0 and fixed A fields, so the P addresses the tests expect come
      // only from PMin, PSec and PFrame.
      text += "[Entry " + std::to_string(i) + "]\nSession=" + std::to_string(e.session) + "\nPoint=" + hex +
              "\nADR=0x0" + std::to_string(e.adr) + "\nControl=0x0" + std::to_string(e.control) +
              "\nTrackNo=0\nAMin=0\nASec=0\nAFrame=0\nALBA=-150\nZero=0\nPMin=" + std::to_string(e.pMinute) +
              "\nPSec=" + std::to_string(e.pSecond) + "\nPFrame=" + std::to_string(e.pFrame) + "\nPLBA=0\n";
    }
    // Extra sections go after all [Entry n] sections, while disc lines stay inside [Disc] ahead of
    // them.
    return text + extra;
  }
};

// A one-session data disc of the given length.
ControlText DataDisc(int sectors) {
  // Four entries (A0, A1, A2 at the given length, track 1 at sector 0), all with control 4, so the
  // full TOC holds 4 * 11 descriptor bytes.
  ControlText c;
  c.entries = SessionPoints(1, 1, 1, 4, sectors);
  c.entries.push_back(TrackAt(1, 1, 4, 0));
  return c;
}

// Two sessions: 0..1000 and from 12400 to 12600 (a lead-out and lead-in apart).
ControlText TwoSessionDisc() {
  // Entries by index: 0-2 session 1's A0-A2 with the lead-out at 1000, 3 track 1, 4 the B0 entry,
  // 5-7 session 2's A0-A2 with the lead-out at 12600, 8 track 2 at 12400; tests that replace
  // entries[7] or back() rely on this order.
  ControlText c;
  c.sessions = 2;
  c.entries = SessionPoints(1, 1, 1, 4, 1000);
  c.entries.push_back(TrackAt(1, 1, 4, 0));
  // An ADR 5 B0 entry with P address 79:59:74, a point in session 1 that is neither a track nor
  // A0-A2.
  c.entries.push_back({1, 0xB0, 5, 79, 59, 74, 5});
  for (const Entry& e : SessionPoints(2, 2, 2, 4, 12600)) c.entries.push_back(e);
  c.entries.push_back(TrackAt(2, 2, 4, 12400));
  return c;
}

struct Parsed {
  bool ok = false;
  CloneCdControl control;
  CloneCdProblem problem;
};
// Wraps the text in an IniFile and runs only the parser, with no file access.
Parsed Parse(const std::string& text) {
  const IniFile file(text);
  Parsed p;
  p.ok = ParseControlFile(file, &p.control, &p.problem);
  return p;
}

// Copies descriptor i, which sits after the 4-byte header at 11 bytes per descriptor; memcpy
// avoids reading a struct from an unaligned address, and i must be below the descriptor count, as
// nothing checks it.
TocDescriptor DescriptorOf(const Bytes& toc, std::size_t i) {
  TocDescriptor d;
  std::memcpy(&d, toc.data() + kTocHeaderBytes + i * kTocDescriptorBytes, sizeof(d));
  return d;
}

// A raw sector whose header says the mode (and for mode 2 the submode).
Bytes RawSector(std::uint8_t mode, std::uint8_t submode = 0) {
  // All bytes past the sync, the mode byte and the submode byte stay zero, so only those fields
  // can decide the detected mode.
  Bytes s(ecma130::kRawSectorBytes, 0);
  std::memcpy(s.data(), ecma130::kSyncPattern, ecma130::kSyncBytes);
  s[ecma130::kModeByteOffset] = mode;
  s[ecma130::kSubmodeByteOffset] = submode;
  return s;
}

// Version 1 reads DataTracksScrambled as a flag (absent or any nonzero value gives 1); from
// version 2 on the key is ignored and the result is 0.
TEST(CloneCdControl, ScramblingFollowsTheVersion) {
  struct Case {
    int version;
    const char* key;  // the DataTracksScrambled line, or none
    std::uint8_t scrambled;
  };
  const Case cases[] = {
      {1, nullptr, 1},                        // absent: 1
      {1, "DataTracksScrambled=0\n", 0},
      {1, "DataTracksScrambled=1\n", 1},
      {1, "DataTracksScrambled=7\n", 1},      // a flag
      {2, "DataTracksScrambled=1\n", 0},      // from version 2 on the key is not read
      {3, "DataTracksScrambled=1\n", 0},
      {3, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + (c.key != nullptr ? c.key : "-"));
    ControlText text = DataDisc(100);
    text.version = c.version;
    if (c.key != nullptr) text.disc = c.key;
    const Parsed p = Parse(text.Build());
    ASSERT_TRUE(p.ok) << p.problem.reason;
    EXPECT_EQ(p.control.dataScrambled, c.scrambled);
  }
}

TEST(CloneCdControl, FullTocTakesTheEntriesAsWritten) {
  ControlText text = DataDisc(1000);
  text.version = 2;
  text.sessions = 1;
  const Parsed p = Parse(text.Build());
  ASSERT_TRUE(p.ok) << p.problem.reason;
  const Bytes& toc = p.control.fullToc;
  // Header plus four descriptors; the big-endian length counts the descriptors and the two session
  // bytes but not itself, 44 + 2 = 46.
  ASSERT_EQ(toc.size(), 4u + 4 * 11);
  EXPECT_EQ(LoadBE16(toc.data()), 4 * 11 + 2);
  // Bytes 2 and 3 are the first and last session number, both 1 here.
  EXPECT_EQ(toc[2], 1);
  EXPECT_EQ(toc[3], 1);
  const TocDescriptor a0 = DescriptorOf(toc, 0);
  EXPECT_EQ(a0.point, 0xA0);  // Point is hexadecimal with its 0x
  // ADR goes to the high nibble and Control to the low one: ADR 1 and control 4 give 0x14.
  EXPECT_EQ(a0.adrControl, 0x14);
  EXPECT_EQ(a0.pMinute, 1);
  const TocDescriptor a2 = DescriptorOf(toc, 2);
  // 1000 + 150 sectors: 00:15:25, plain binary.
  EXPECT_EQ(a2.pMinute, 0);
  EXPECT_EQ(a2.pSecond, 15);
  EXPECT_EQ(a2.pFrame, 25);
  EXPECT_EQ(DescriptorOf(toc, 3).point, 1);
}

// In version 3 the track's [TRACK n] MODE fills the descriptor's TNO byte; a MODE that is not 0, 1
// or 2 falls back to CONTROL (data gives unknown, audio gives audio), while an empty MODE or no
// section gives unknown.
TEST(CloneCdControl, VersionThreeCarriesTheSectorModeInTno) {
  struct Case {
    const char* track;  // the [TRACK 1] section, or none
    int control;
    std::uint8_t tno;
  };
  const Case cases[] = {
      {"[TRACK 1]\nMODE=1\n", 4, kSectorModeMode1},
      {"[TRACK 1]\nMODE=2\n", 4, kSectorModeMode2Formless},
      {"[TRACK 1]\nMODE=0\n", 0, kSectorModeAudio},
      {"[TRACK 1]\nMODE=5\n", 4, kSectorModeUnknown},  // not a mode: CONTROL decides
      {"[TRACK 1]\nMODE=5\n", 0, kSectorModeAudio},
      {"[TRACK 1]\nMODE=\n", 0, kSectorModeUnknown},
      {nullptr, 0, kSectorModeUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.track != nullptr ? c.track : "-") + " control " + std::to_string(c.control));
    ControlText text;
    text.entries = SessionPoints(1, 1, 1, c.control, 1000);
    text.entries.push_back(TrackAt(1, 1, c.control, 0));
    if (c.track != nullptr) text.extra = c.track;
    const Parsed p = Parse(text.Build());
    ASSERT_TRUE(p.ok) << p.problem.reason;
    // Descriptor 3 is track 1, after A0, A1 and A2.
    EXPECT_EQ(DescriptorOf(p.control.fullToc, 3).tno, c.tno);
  }
}

// Each [CDText] entry holds only the 16 data bytes of a pack; the parser appends the 2-byte CRC,
// so CDTextLength=36 means two 18-byte packs.
TEST(CloneCdControl, CdTextPacksGetTheirCrc) {
  ControlText text = DataDisc(100);
  text.disc = "CDTextLength=36\n";
  text.extra =
      "[CDText]\n"
      "Entry 0=80 00 00 00 41 6c 62 75 6d 00 54 72 61 63 6b 00\n"
      "Entry 1=8f 01 02 00 00 01 01 00 00 00 00 00 00 00 00 00\n";
  const Parsed p = Parse(text.Build());
  ASSERT_TRUE(p.ok) << p.problem.reason;
  const Bytes& block = p.control.cdText;
  // 4 header bytes plus 36 pack bytes; the header's big-endian length 0x26 = 38 counts the packs
  // and the two trailing header bytes.
  ASSERT_EQ(block.size(), 40u);
  EXPECT_EQ((Bytes{block.begin(), block.begin() + 4}), (Bytes{0x00, 0x26, 0x00, 0x00}));
  const std::uint8_t first[16] = {0x80, 0, 0, 0, 0x41, 0x6c, 0x62, 0x75, 0x6d, 0, 0x54, 0x72, 0x61, 0x63, 0x6b, 0};
  EXPECT_EQ(std::memcmp(block.data() + 4, first, 16), 0);
  for (int pack = 0; pack < 2; ++pack) {
    const std::uint8_t* at = block.data() + 4 + pack * 18;
    // The CRC is stored big-endian after the 16 data bytes, as the bitwise complement of
    // CRC-16/CCITT over them.
    EXPECT_EQ(LoadBE16(at + 16), static_cast<std::uint16_t>(~Crc16Ccitt(at, 16))) << pack;
  }
  // Without CDTextLength, or with 0, there is no block.
  for (const char* disc : {"", "CDTextLength=0\n"}) {
    ControlText none = DataDisc(100);
    none.disc = disc;
    const Parsed q = Parse(none.Build());
    ASSERT_TRUE(q.ok);
    EXPECT_TRUE(q.control.cdText.empty());
  }
}

// Every defect of a control file the loader refuses, one a case: the reason kept, and
// the text the user is shown where the loader explains.
TEST(CloneCdControl, RefusesDamagedFiles) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
    const char16_t* shown;
  };
  // TocEntries, Sessions and the 16-value entries are checked before any block is built, so each
  // case fails on exactly one key.
  ControlText missingPMin = DataDisc(100);
  std::string noPMin = missingPMin.Build();
  // rfind picks the last "PMin=0", which belongs to entry 3 (track 1 at 00:02:00); the A2 entry at
  // 00:03:25 also has PMin=0 and is left intact. An empty value counts as missing.
  noPMin.replace(noPMin.rfind("PMin=0"), 6, "PMin=");
  // Sixteen values are present, but each CD-TEXT byte must be two hexadecimal digits, so "0" is
  // refused.
  const std::string singleDigits = "[CDText]\nEntry 0=80 0 0 0 41 6c 62 75 6d 0 54 72 61 63 6b 0\n";
  // One pack under CDTextLength=36, so the second of the two required entries is absent.
  const std::string onePack = "[CDText]\nEntry 0=80 00 00 00 41 6c 62 75 6d 00 54 72 61 63 6b 00\n";
  const Case cases[] = {
      {"no Version", "[Disc]\nTocEntries=0\nSessions=1\n", "[CloneCD] Version is missing", u""},
      {"no TocEntries", "[CloneCD]\nVersion=3\n[Disc]\nSessions=1\n", "[Disc] TocEntries is missing", u""},
      {"empty Sessions", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=\n", "[Disc] Sessions is missing",
       u""},
      {"TocEntries past 5957", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=5958\nSessions=1\n", "TocEntries 5958",
       u"The control file lists 5958 TOC entries; a full TOC holds at most 5957"},
      {"TocEntries 0xFFFFFFFF", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4294967295\nSessions=1\n",
       "TocEntries 4294967295", u"The control file lists 4294967295 TOC entries; a full TOC holds at most 5957"},
      // 65536 + 4 would be 4 cut to 16 bits: four entries the file may well have.
      {"TocEntries 65540", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=65540\nSessions=1\n", "TocEntries 65540",
       u"The control file lists 65540 TOC entries; a full TOC holds at most 5957"},
      {"Sessions 0", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=0\n", "Sessions 0",
       u"The control file gives the disc 0 sessions; a disc has 1 to 99"},
      {"Sessions 257", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=257\n", "Sessions 257",
       u"The control file gives the disc 257 sessions; a disc has 1 to 99"},
      {"entry missing", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=1\nSessions=1\n", "[Entry 0] Session is missing",
       u""},
      {"PMin empty", noPMin, "[Entry 3] PMin is missing", u""},
      {"empty DataTracksScrambled", "[CloneCD]\nVersion=1\n[Disc]\nTocEntries=0\nSessions=1\nDataTracksScrambled=\n",
       "[Disc] DataTracksScrambled is empty", u""},
      {"empty CDTextLength", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=1\nCDTextLength=\n",
       "[Disc] CDTextLength is empty", u""},
      {"CDTextLength not whole packs", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=1\nCDTextLength=20\n",
       "CDTextLength 20 is not whole packs", u""},
      {"CDTextLength past 65520",
       "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=1\nCDTextLength=65538\n", "CDTextLength 65538",
       u"The control file gives 65538 bytes of CD-TEXT; a CD-TEXT block holds at most 65520"},
      {"CD-TEXT entry of single digits",
       "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=1\nCDTextLength=18\n" + singleDigits,
       "[CDText] Entry 0 is not 16 hexadecimal bytes", u""},
      {"CD-TEXT entry of 15 values",
       "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=1\nCDTextLength=18\n[CDText]\n"
       "Entry 0=80 00 00 00 41 6c 62 75 6d 00 54 72 61 63 6b            \n",
       "[CDText] Entry 0 is not 16 hexadecimal bytes", u""},
      {"CD-TEXT entry missing", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=1\nCDTextLength=36\n" + onePack,
       "[CDText] Entry 1 is not 16 hexadecimal bytes", u""},
  };
  // Both the logged reason and the user text are compared; u"" marks failures the parser reports
  // without an explanation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = Parse(c.text);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.problem.reason, c.reason);
    EXPECT_EQ(p.problem.text, c.shown);
  }
}

// Zero entries still give a header: length 2 (the session bytes only) and sessions 1 to 1.
TEST(CloneCdControl, TocEntriesZeroIsAnEmptyToc) {
  const Parsed p = Parse("[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=1\n");
  ASSERT_TRUE(p.ok) << p.problem.reason;
  EXPECT_EQ(p.control.fullToc, (Bytes{0x00, 0x02, 0x01, 0x01}));
}

TEST(DetectSectorMode, ReadsTheSyncAndHeader) {
  struct Case {
    Bytes sector;
    std::size_t length;
    std::uint8_t mode;
  };
  Bytes noSync = RawSector(1);
  // Byte 5 lies inside the 12-byte sync field, so zeroing it makes the sector look unsynced.
  noSync[5] = 0;
  const Case cases[] = {
      {RawSector(1), 32, kSectorModeMode1},
      {RawSector(2, 0x08), 32, kSectorModeMode2Form1},
      {RawSector(2, 0x20), 32, kSectorModeMode2Form2},
      {RawSector(0), 32, kSectorModeUnknown},
      {RawSector(3), 32, kSectorModeUnknown},
      {noSync, 32, kSectorModeUnknown},
      {RawSector(1), 31, kSectorModeUnknown},  // one byte short
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SectorModeOfRawBytes(std::span<const std::uint8_t>(cases[i].sector.data(), cases[i].length)),
              cases[i].mode);
  }
}

// The probe ignores the offset and answers probed for every call, so a test sets the mode a
// formless mode 2 run resolves to; the TOC is copied after the build so a test sees the A2 TNO
// bytes the builder cleared.
std::vector<Extent> Extents(ControlText text, bool* ok, CloneCdProblem* problem, Bytes* toc = nullptr,
                            std::uint8_t probed = kSectorModeMode2Form1) {
  Parsed p = Parse(text.Build());
  EXPECT_TRUE(p.ok) << p.problem.reason;
  std::vector<Extent> extents;
  std::vector<std::uint64_t> probes;
  *ok = BuildSessionExtentList(
      p.control.fullToc,
      [&](std::uint64_t offset) {
        probes.push_back(offset);
        return probed;
      },
      &extents, problem);
  if (toc != nullptr) *toc = p.control.fullToc;
  return extents;
}

TEST(CloneCdExtents, TwoSessionsAreTwoRunsWithAGapBetween) {
  bool ok = false;
  CloneCdProblem problem;
  Bytes toc;
  ControlText text = TwoSessionDisc();
  // Track 1 is declared mode 1 and track 2 formless mode 2, so only the second run needs the
  // probe.
  text.extra = "[TRACK 1]\nMODE=1\n[TRACK 2]\nMODE=2\n";
  const std::vector<Extent> extents = Extents(text, &ok, &problem, &toc);
  ASSERT_TRUE(ok) << problem.reason;
  ASSERT_EQ(extents.size(), 3u);
  struct Expected {
    std::uint8_t mode;
    std::uint32_t first, end, bytes;
    std::uint64_t offset;
  };
  // The gap covers sectors 1000 to 12400 with 0 bytes per sector and no file offset; the second
  // run starts in the file right after the first run's 1000 raw sectors.
  const Expected expected[] = {
      {kSectorModeMode1, 0, 1000, 2352, 0},
      {kSectorModeMode1, 1000, 12400, 0, 0},
      {kSectorModeMode2Form1, 12400, 12600, 2352, 1000 * 2352},  // mode 2: probed at its offset
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(extents[i].sectorMode, expected[i].mode);
    EXPECT_EQ(extents[i].rawParts, 0x0F);
    EXPECT_EQ(extents[i].firstSector, expected[i].first);
    EXPECT_EQ(extents[i].endSector, expected[i].end);
    EXPECT_EQ(extents[i].bytesPerSector, expected[i].bytes);
    EXPECT_EQ(extents[i].fileOffset, expected[i].offset);
  }
  // The A2 descriptors carry no sector mode in TNO, even with control 0 in version 3.
  for (std::size_t i = 0; i < (toc.size() - 4) / 11; ++i) {
    if (DescriptorOf(toc, i).point != 0xA2) continue;
    EXPECT_EQ(DescriptorOf(toc, i).tno, 0) << i;
  }
}

TEST(CloneCdExtents, OneStoredRunNeedsNoTable) {
  bool ok = false;
  CloneCdProblem problem;
  EXPECT_TRUE(Extents(DataDisc(1000), &ok, &problem).empty());
  EXPECT_TRUE(ok);
  // The second session starting right at the first one's lead-out: one run.
  ControlText adjacent = TwoSessionDisc();
  // Track 2 now starts at sector 1000, session 1's lead-out, so both sessions form one stored run
  // and no table is needed.
  adjacent.entries.back() = TrackAt(2, 2, 4, 1000);
  EXPECT_TRUE(Extents(adjacent, &ok, &problem).empty());
  EXPECT_TRUE(ok) << problem.reason;
}

TEST(CloneCdExtents, RefusesSessionsOutOfOrder) {
  struct Case {
    const char* name;
    ControlText text;
    const char16_t* shown;
  };
  // Each case breaks one ordering rule: a track 2 start before session 1's lead-out, session 2's
  // A2 (entries[7]) before its own track, or session 2 left with no track entry.
  ControlText overlapping = TwoSessionDisc();
  overlapping.entries.back() = TrackAt(2, 2, 4, 900);  // before session 1 ends
  ControlText reversed = TwoSessionDisc();
  reversed.entries[7] = TrackAt(2, 0xA2, 4, 12300);  // session 2 ends before it begins
  ControlText trackless = TwoSessionDisc();
  trackless.entries.pop_back();
  const Case cases[] = {
      {"overlapping", overlapping, u"The sessions of the control file overlap or are out of order (session 2)"},
      {"reversed", reversed, u"The sessions of the control file overlap or are out of order (session 2)"},
      {"trackless", trackless, u"The control file gives session 2 a lead-out but no track"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = true;
    CloneCdProblem problem;
    Extents(c.text, &ok, &problem);
    EXPECT_FALSE(ok);
    EXPECT_EQ(problem.text, c.shown);
  }
}

// The loader over real files: the control file and its .img and .sub siblings.
class CloneCdLoader : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseMountInfo(&info_); }
  void WriteControl(const std::string& text) {
    std::ofstream(folder_.Path("disc.ccd"), std::ios::binary) << text;
  }
  // Zeroes info and presets imageKind and sessionCount, so a failed load can be told apart by
  // finding these values unchanged.
  int Load() {
    std::memset(&info_, 0, sizeof(info_));
    info_.imageKind = kImageKindSingleFile;
    info_.sessionCount = 1;
    text_[0] = u'\0';
    return LoadCloneCdImage(&info_, folder_.WidePath("disc.ccd").c_str(), text_);
  }
  // The first 8 bytes of kindData, which these tests read as the sub-channel file handle: nonzero
  // when a .sub file was opened.
  std::uint64_t Subchannel() const {
    std::uint64_t handle = 0;
    std::memcpy(&handle, info_.kindData, sizeof(handle));
    return handle;
  }
  // After a failure the MountInfo holds nothing to release.
  void ExpectNothingHeld() const {
    EXPECT_EQ(+info_.imageFile, 0u);
    EXPECT_EQ(+info_.fullToc, 0u);
    EXPECT_EQ(+info_.cdText, 0u);
    EXPECT_EQ(+info_.extentTable, 0u);
    EXPECT_EQ(Subchannel(), 0u);
    EXPECT_EQ(info_.imageKind, kImageKindSingleFile);
  }

  TempFolder folder_;
  MountInfo info_{};
  char16_t text_[kErrorTextUnits] = {};
};

TEST_F(CloneCdLoader, DescribesAOneSessionDisc) {
  ControlText text = DataDisc(100);
  // Version 1 with no DataTracksScrambled key, so the loader reports scrambling as 1.
  text.version = 1;
  text.disc = "CDTextLength=18\n";
  text.extra = "[CDText]\nEntry 0=80 00 00 00 41 6c 62 75 6d 00 54 72 61 63 6b 00\n";
  WriteControl(text.Build());
  folder_.Make("disc.img", 100 * 2352);
  folder_.Make("disc.sub", 100 * 96);
  ASSERT_EQ(Load(), kLoaderSuccess) << std::string(text_, text_ + 40).c_str();
  EXPECT_NE(+info_.imageFile, 0u);
  EXPECT_NE(Subchannel(), 0u);
  EXPECT_EQ(info_.imageKind, kImageKindCloneCd);
  EXPECT_EQ(info_.mediaType, kMediaTypeCd);
  EXPECT_EQ(info_.sectorSize, 2352);
  EXPECT_EQ(info_.sectorCount, 100u);
  EXPECT_EQ(info_.sessionCount, 1);
  EXPECT_EQ(info_.dataScrambled, 1);
  EXPECT_EQ(+info_.extentTable, 0u);
  ASSERT_NE(+info_.fullToc, 0u);
  EXPECT_EQ(LoadBE16(BlockAt<std::uint8_t>(info_.fullToc)), 4 * 11 + 2);
  ASSERT_NE(+info_.cdText, 0u);
  // One 18-byte pack plus the two header bytes the length counts.
  EXPECT_EQ(LoadBE16(BlockAt<std::uint8_t>(info_.cdText)), 20);
}

TEST_F(CloneCdLoader, TwoSessionsGetTheirExtentTable) {
  // The image stores 1000 + 200 sectors; the probed sector at offset 1000 * 2352 is a form 2 mode
  // 2 sector.
  WriteControl(TwoSessionDisc().Build());
  folder_.Make("disc.img", 1200 * 2352, {{0, RawSector(1)}, {1000 * 2352, RawSector(2, 0x20)}});
  ASSERT_EQ(Load(), kLoaderSuccess);
  EXPECT_EQ(info_.sessionCount, 2);
  // The sector count is session 2's lead-out, gap included, not the 1200 sectors stored.
  EXPECT_EQ(info_.sectorCount, 12600u);
  const auto* table = BlockAt<std::uint8_t>(info_.extentTable);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(LoadLE16(table), 3);
  Extent last;
  // The table starts with a little-endian count and its extents begin at byte 4; the third one is
  // the second session's run.
  std::memcpy(&last, table + 4 + 2 * sizeof(Extent), sizeof(last));
  EXPECT_EQ(last.sectorMode, kSectorModeMode2Form2);  // read from the .img
  EXPECT_EQ(last.fileOffset, 1000u * 2352);
}

TEST_F(CloneCdLoader, MountsWithoutASubchannelFile) {
  WriteControl(DataDisc(100).Build());
  folder_.Make("disc.img", 100 * 2352);
  ASSERT_EQ(Load(), kLoaderSuccess);
  EXPECT_EQ(Subchannel(), 0u);
}

// The .sub file alone does not help: first the control file is missing, then the .img it names.
TEST_F(CloneCdLoader, NamesTheMissingFile) {
  folder_.Make("disc.sub", 100 * 96);
  EXPECT_EQ(Load(), kLoaderFileMissing);
  EXPECT_EQ(std::u16string(text_), u"Can't find the file " + folder_.WidePath("disc.ccd") + u".");
  ExpectNothingHeld();

  WriteControl(DataDisc(100).Build());
  EXPECT_EQ(Load(), kLoaderFileMissing);
  EXPECT_EQ(std::u16string(text_), u"Can't find the file " + folder_.WidePath("disc.img") + u".");
  ExpectNothingHeld();
}

// Control files that parse but describe no disc the .img file can give, one defect a
// case: refused with a text, nothing held.
TEST_F(CloneCdLoader, RefusesLayoutsTheImageCannotHold) {
  struct Case {
    const char* name;
    std::string control;
    std::uint64_t imageBytes;
    std::u16string shown;
  };
  ControlText negative = DataDisc(100);
  // An A2 at 00:00:00 gives (0 * 60 + 0 - 2) * 75 + 0 = -150, which the loader reports like a
  // missing lead-out.
  negative.entries[2] = {1, 0xA2, 4, 0, 0, 0};  // A2 at 00:00:00, before sector 0
  ControlText overlapping = TwoSessionDisc();
  overlapping.entries.back() = TrackAt(2, 2, 4, 900);
  // 99 * 2352 + 2000 bytes hold only 99 whole sectors; the partial sector is not counted.
  const std::u16string short100 =
      u"The image file " + folder_.WidePath("disc.img") + u" holds 99 sectors; the control file describes 100";
  // The two-session disc needs 1000 + 200 stored sectors, so an image of 1199 falls one short.
  const Case cases[] = {
      {"no entries", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=0\nSessions=1\n", 2352,
       u"The control file gives the disc no lead-out (an entry with Point=0xa2)"},
      {"lead-out before sector 0", negative.Build(), 2352,
       u"The control file gives the disc no lead-out (an entry with Point=0xa2)"},
      {"image one sector short", DataDisc(100).Build(), 99 * 2352 + 2000, short100},
      {"second session past the image", TwoSessionDisc().Build(), 1199 * 2352,
       u"The image file " + folder_.WidePath("disc.img") + u" holds 1199 sectors; the control file describes 1200"},
      {"overlapping sessions", overlapping.Build(), 2000 * 2352,
       u"The sessions of the control file overlap or are out of order (session 2)"},
      {"malformed key", "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=1\nSessions=1\n", 2352, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteControl(c.control);
    folder_.Make("disc.img", c.imageBytes);
    folder_.Make("disc.sub", 96);
    EXPECT_EQ(Load(), kLoaderBadImage);
    EXPECT_EQ(std::u16string(text_), c.shown);
    ExpectNothingHeld();
  }
}

}  // namespace
}  // namespace nimbrova
