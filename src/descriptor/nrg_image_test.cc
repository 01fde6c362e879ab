/*
 * Tests for the NRG loader that build images byte by byte: sector data, chunks of a four-character
 * id, a big-endian length and a body, END!, then the NER5 or NERO footer. Parse hands the chunk
 * list alone to ParseNrgChunks. Load writes the whole file to a temporary folder, runs
 * LoadNrgImage and keeps the MountInfo, whose TOC, CD-TEXT and extent blocks TocOf and ExtentsOf
 * read back. AudioCd is the base image, and most refused-image cases start from it and change a
 * part or patch bytes of its chunk list. Other tests fill an NrgSummary by hand to drive
 * CheckNrgSummary, BuildNrgExtents, NrgSectorMode and NrgMediaType without a file.
 */
#include "descriptor/nrg_image.h"

#include "common/bytes.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "loader/test_files.h"
#include "platform/system.h"
#include "protocol/extent_test_util.h"
#include "toc/full_toc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbrova {

namespace {

using testing_files::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// Four big-endian bytes, as chunk lengths, SINF and MTYP values and the old footer's offset are
// stored.
Bytes Be32(std::uint32_t v) {
  Bytes b(4);
  StoreBE32(b.data(), v);
  return b;
}

// An 8-byte CUEX cue point: ADR/CONTROL, track, index, a zero byte, then the LBA as a big-endian
// 32-bit value, so -150 is stored as its two's-complement bits.
Bytes CuexPoint(std::uint8_t adrControl, std::uint8_t track, std::uint8_t index, std::int32_t lba) {
  Bytes b(8, 0);
  b[0] = adrControl;
  b[1] = track;
  b[2] = index;
  StoreBE32(b.data() + 4, static_cast<std::uint32_t>(lba));
  return b;
}

// An 8-byte CUES cue point: the same first three bytes, two zero bytes, then minute, second and
// frame, which callers pass in BCD, such as 0x02 for 2 seconds.
Bytes CuesPoint(std::uint8_t adrControl, std::uint8_t track, std::uint8_t index, std::uint8_t m, std::uint8_t s,
                std::uint8_t f) {
  return {adrControl, track, index, 0, 0, m, s, f};
}

// Concatenates the parts in order, to line up cue points and table entries into one chunk body.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// index1 and end are byte offsets in the image file, not LBAs.
struct DaoEntry {
  std::uint16_t bytesPerSector;
  std::uint8_t mode;
  std::uint64_t index1;
  std::uint64_t end;
};

// A DAOX body (wide: 42-byte entries, 64-bit offsets) or a DAOI body (30-byte entries, 32-bit
// offsets) behind a 22-byte header left zero. Each entry holds its sector size at 12 and its mode
// at 14. The field at 18 receives the index 1 offset as well, the index 1 offset sits at 26 (wide)
// or 22, and the end sits at 34 or 26.
Bytes DaoBody(bool wide, const std::vector<DaoEntry>& entries) {
  Bytes body(22, 0);
  for (const DaoEntry& e : entries) {
    Bytes entry(wide ? 42 : 30, 0);
    StoreBE16(entry.data() + 12, e.bytesPerSector);
    entry[14] = e.mode;
    if (wide) {
      StoreBE64(entry.data() + 18, e.index1);
      StoreBE64(entry.data() + 26, e.index1);
      StoreBE64(entry.data() + 34, e.end);
    } else {
      StoreBE32(entry.data() + 18, static_cast<std::uint32_t>(e.index1));
      StoreBE32(entry.data() + 22, static_cast<std::uint32_t>(e.index1));
      StoreBE32(entry.data() + 26, static_cast<std::uint32_t>(e.end));
    }
    body.insert(body.end(), entry.begin(), entry.end());
  }
  return body;
}

// A chunk to write; length lets a test give a length field that disagrees with the body's size.
struct Chunk {
  std::string id;
  Bytes body;
  std::optional<std::uint32_t> length;  // the length field, when not the body's size
};

// kNew writes NER5 and a 64-bit offset, kOld writes NERO and a 32-bit offset; either footer takes
// the file's last 12 bytes.
enum class Footer { kNew, kOld };

// An NRG file: sector data, the chunks and END!, the footer.
struct NrgParts {
  Bytes data;
  std::vector<Chunk> chunks;
  Footer footer = Footer::kNew;
  std::optional<std::uint64_t> footerOffset;  // instead of where the chunks begin
  bool end = true;                            // END! closes the list
};

// Chunks back to back with no END!. c.id is copied as it is, so it must hold exactly four
// characters or every later chunk shifts.
Bytes ChunkBytes(const std::vector<Chunk>& chunks) {
  Bytes list;
  for (const Chunk& c : chunks) {
    list.insert(list.end(), c.id.begin(), c.id.end());
    const Bytes length = Be32(c.length.value_or(static_cast<std::uint32_t>(c.body.size())));
    list.insert(list.end(), length.begin(), length.end());
    list.insert(list.end(), c.body.begin(), c.body.end());
  }
  return list;
}

// Data, chunk list, END! and footer, in that order. With footerOffset unset, the footer points to
// where the chunks begin, which is the data size: AudioCd's 12 * 2352 bytes give 28224.
Bytes Build(const NrgParts& parts) {
  Bytes file = parts.data;
  const std::uint64_t offset = parts.footerOffset.value_or(parts.data.size());
  const Bytes list = ChunkBytes(parts.chunks);
  file.insert(file.end(), list.begin(), list.end());
  if (parts.end) file.insert(file.end(), {'E', 'N', 'D', '!'});
  if (parts.footer == Footer::kNew) {
    // In the new footer, END! carries a zero length field of its own. With end false, the footer
    // follows the last chunk directly.
    if (parts.end) file.insert(file.end(), {0, 0, 0, 0});
    file.insert(file.end(), {'N', 'E', 'R', '5'});
    Bytes at(8);
    StoreBE64(at.data(), offset);
    file.insert(file.end(), at.begin(), at.end());
  } else {
    // END!'s length field lies in the footer's first four bytes.
    file.insert(file.end(), {0, 0, 0, 0, 'N', 'E', 'R', 'O'});
    const Bytes at = Be32(static_cast<std::uint32_t>(offset));
    file.insert(file.end(), at.begin(), at.end());
  }
  return file;
}

// The bytes of a raw CD sector, used both as a stored sector size and to place offsets in whole
// sectors.
constexpr std::uint32_t kRaw = 2352;

// Three audio tracks of 4, 3 and 5 sectors stored back to back from offset 0; CD-TEXT,
// one session, MTYP CD.
NrgParts AudioCd(Footer footer = Footer::kNew) {
  // Seven cue points, of which the loader keeps five: the lead-in, index 1 of tracks 1 to 3 at LBA
  // 0, 4 and 7, and the lead-out at 12. The three DAOX entries store those tracks as 4, 3 and 5
  // raw sectors from offset 0. The CDTX body is two 18-byte packs. Track 2's 0x21 puts CONTROL 2
  // beside ADR 1.
  NrgParts parts;
  parts.footer = footer;
  parts.data.assign(12 * kRaw, 0x5A);
  parts.chunks = {
      {"CUEX", Join({CuexPoint(0x01, 0x00, 0, -150), CuexPoint(0x01, 0x01, 0, -150), CuexPoint(0x01, 0x01, 1, 0),
                     CuexPoint(0x01, 0x02, 0, 3), CuexPoint(0x21, 0x02, 1, 4), CuexPoint(0x01, 0x03, 1, 7),
                     CuexPoint(0x01, 0xAA, 1, 12)})},
      {"DAOX", DaoBody(true, {{2352, 7, 0, 4 * kRaw}, {2352, 7, 4 * kRaw, 7 * kRaw}, {2352, 7, 7 * kRaw, 12 * kRaw}})},
      {"CDTX", Bytes(2 * 18, 0x80)},
      {"SINF", Be32(3)},
      {"MTYP", Be32(1)},
  };
  return parts;
}

// A chunk list alone, for the parser.
Bytes ListOf(const NrgParts& parts) {
  // END! closes the list here with no length field after it, and Parse still expects the parse to
  // succeed.
  Bytes list = ChunkBytes(parts.chunks);
  list.insert(list.end(), {'E', 'N', 'D', '!'});
  return list;
}

NrgSummary Parse(const NrgParts& parts, bool expectOk = true) {
  NrgSummary summary;
  char16_t text[kErrorTextUnits] = {};
  const Bytes list = ListOf(parts);
  // dataEnd is set before parsing. The parts in parser-only tests have no data, so it is 0 there.
  summary.dataEnd = parts.data.size();
  EXPECT_EQ(ParseNrgChunks(list, &summary, text), expectOk) << std::string(text, text + 0);
  return summary;
}

struct Loaded {
  int result = -1;
  std::u16string text;
  MountInfo info{};
};

// Writes file as disc.nrg in a fresh temporary folder and loads it. info stays filled, so the test
// can read it and must release it.
Loaded Load(const Bytes& file) {
  TempFolder folder;
  const std::u16string path = folder.Make("disc.nrg", file.size(), {{0, file}});
  Loaded loaded;
  char16_t text[kErrorTextUnits] = {};
  text[0] = u'x';  // the loader writes its own text or empties it
  loaded.result = LoadNrgImage(&loaded.info, path.c_str(), text);
  loaded.text = text;
  return loaded;
}

// Reads the full TOC block back. Its first two bytes give the length of what follows, so the whole
// block is that length + 2. lastSession, when given, receives the last session number ReadFullToc
// reports.
std::vector<TocDescriptor> TocOf(const MountInfo& info, std::uint8_t* lastSession = nullptr) {
  std::vector<TocDescriptor> descriptors;
  const auto* block = BlockAt<std::uint8_t>(info.fullToc);
  EXPECT_NE(block, nullptr);
  if (block == nullptr) return descriptors;
  std::uint8_t first = 0, last = 0;
  EXPECT_TRUE(ReadFullToc({block, std::size_t{LoadBE16(block)} + 2u}, &first, &last, &descriptors));
  if (lastSession != nullptr) *lastSession = last;
  return descriptors;
}

// Returns an empty vector when the loader built no table. Otherwise the count is the little-endian
// 16-bit value at the start, and the extents follow a 4-byte header.
std::vector<Extent> ExtentsOf(const MountInfo& info) {
  std::vector<Extent> extents;
  const auto* block = BlockAt<std::uint8_t>(info.extentTable);
  if (block == nullptr) return extents;
  extents.resize(LoadLE16(block));
  std::memcpy(extents.data(), block + 4, extents.size() * sizeof(Extent));
  return extents;
}

// In the expected tables, MakeExtent's third and fourth arguments are the first and end sector,
// the fifth is the stored bytes per sector (0 for an unstored gap) and the sixth is the file
// offset.
constexpr auto& E = MakeExtent;

// The raw bytes of a descriptor, so whole descriptors compare at once. The expected lists hold
// session, ADR/CONTROL, TNO, point, minute, second, frame, zero and the three P fields.
std::vector<std::uint8_t> Descriptor(const TocDescriptor& d) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&d);
  return {p, p + sizeof(d)};
}

// Both footers lead to the same chunk list and the same disc: a three-track audio CD
// with its six TOC descriptors, CD-TEXT and one extent for the tracks stored back to back.
TEST(LoadNrgImage, BothFootersDescribeTheSameAudioCd) {
  // Both footers must give identical results, so one body of checks runs for each.
  for (const Footer footer : {Footer::kNew, Footer::kOld}) {
    SCOPED_TRACE(footer == Footer::kNew ? "NER5" : "NERO");
    Loaded loaded = Load(Build(AudioCd(footer)));
    ASSERT_EQ(loaded.result, kLoaderSuccess) << std::string(loaded.text.begin(), loaded.text.end());
    const MountInfo& info = loaded.info;
    EXPECT_NE(+info.imageFile, 0u);
    EXPECT_EQ(info.imageKind, kImageKindNrg);
    EXPECT_EQ(info.mediaType, kMediaTypeCd);
    EXPECT_EQ(info.sessionCount, 1);
    EXPECT_EQ(info.sectorSize, 2352);
    EXPECT_EQ(info.sectorCount, 12u);
    std::uint8_t lastSession = 0;
    const std::vector<TocDescriptor> toc = TocOf(info, &lastSession);
    EXPECT_EQ(lastSession, 1);
    using D = std::vector<std::uint8_t>;
    ASSERT_EQ(toc.size(), 6u);
    // A0 gives first track 1 and disc type 0, and A1 gives last track 3. A2 puts the lead-out at
    // LBA 12, that is 12 + 150 = 162 frames or 00:02:12. Tracks 1 to 3 sit at 00:02:00, 00:02:04
    // and 00:02:07. Track 2's 0x12 is its cue point's 0x21 with the nibbles turned round to the
    // TOC's ADR-first order.
    EXPECT_EQ(Descriptor(toc[0]), (D{1, 0x10, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(Descriptor(toc[1]), (D{1, 0x10, 0, 0xA1, 0, 0, 0, 0, 3, 0, 0}));
    EXPECT_EQ(Descriptor(toc[2]), (D{1, 0x10, 0, 0xA2, 0, 0, 0, 0, 0, 2, 12}));
    EXPECT_EQ(Descriptor(toc[3]), (D{1, 0x10, 0, 1, 0, 0, 0, 0, 0, 2, 0}));
    EXPECT_EQ(Descriptor(toc[4]), (D{1, 0x12, 0, 2, 0, 0, 0, 0, 0, 2, 4}));
    EXPECT_EQ(Descriptor(toc[5]), (D{1, 0x10, 0, 3, 0, 0, 0, 0, 0, 2, 7}));
    const auto* text = BlockAt<std::uint8_t>(info.cdText);
    ASSERT_NE(text, nullptr);
    // The CD-TEXT block's length field counts the two 18-byte packs plus 2, and the first pack
    // byte follows a 4-byte header.
    EXPECT_EQ(LoadBE16(text), 2 * 18 + 2);
    EXPECT_EQ(text[4], 0x80);
    // Twelve raw audio sectors stored from offset 0 form a single extent.
    EXPECT_EQ(ExtentsOf(info), (std::vector<Extent>{E(1, 0x0F, 0, 12, 2352, 0)}));
    ReleaseMountInfo(&loaded.info);
  }
}

TEST(ParseNrgChunks, CuePositions) {
  struct Case {
    bool cues;
    Bytes point;
    std::int32_t lba;
  };
  // A CUES position is its MSF minus 150: 00:02:00 gives 0, 00:10:00 gives 750 - 150 = 600, and
  // 01:00:74 gives 4500 + 74 - 150 = 4424. A CUEX LBA is kept as it is, negative ones included.
  const Case cases[] = {
      {true, CuesPoint(0x01, 0xAA, 1, 0x00, 0x02, 0x00), 0},
      {true, CuesPoint(0x01, 0xAA, 1, 0x00, 0x10, 0x00), 600},
      {true, CuesPoint(0x01, 0xAA, 1, 0x01, 0x00, 0x74), 4500 + 74 - 150},
      // A byte that is no BCD is taken as it is: 0x1A seconds are 26.
      {true, CuesPoint(0x01, 0xAA, 1, 0x00, 0x1A, 0x00), 26 * 75 - 150},
      {false, CuexPoint(0x01, 0xAA, 1, -150), -150},
      {false, CuexPoint(0x01, 0xAA, 1, 302), 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const bool cues = c.cues;
    NrgParts parts;
    // Each list is a lead-in followed by the case's lead-out point. The lead-in always has CUEX
    // bytes, and only the second point's position is checked.
    parts.chunks = {{cues ? "CUES" : "CUEX", Join({CuexPoint(0x01, 0, 1, -150), c.point})}};
    const NrgSummary summary = Parse(parts);
    ASSERT_EQ(summary.sessions.size(), 1u);
    ASSERT_EQ(summary.sessions[0].points.size(), 2u);
    EXPECT_EQ(summary.sessions[0].points[1].lba, c.lba);
    // leadOut is unsigned, so after the same cast the -150 case expects 4294967146.
    EXPECT_EQ(summary.leadOut, static_cast<std::uint32_t>(c.lba));
    EXPECT_EQ(summary.hasCues, cues);
  }
}

// Two sessions: B0 and C0 before the second session's A0, whose disc type is 0x20, and
// track numbers that go on from the first session. The sessions' extents are apart, with
// the gap between them unstored.
TEST(LoadNrgImage, TwoSessionsGetB0AndC0) {
  // Ten 2048-byte sectors: six for session 1's track and four for session 2's. They are stored
  // back to back, although session 2's track starts at LBA 11400.
  NrgParts parts;
  parts.data.assign(10 * 2048, 0x11);
  parts.chunks = {
      {"CUEX", Join({CuexPoint(0x41, 0, 0, -150), CuexPoint(0x41, 1, 1, 0), CuexPoint(0x41, 0xAA, 1, 6)})},
      {"DAOX", DaoBody(true, {{2048, 0, 0, 6 * 2048}})},
      {"SINF", Be32(1)},
      {"CUEX", Join({CuexPoint(0x41, 0, 0, 6000), CuexPoint(0x41, 2, 1, 11400), CuexPoint(0x41, 0xAA, 1, 11404)})},
      {"DAOX", DaoBody(true, {{2048, 0, 6 * 2048, 10 * 2048}})},
      {"SINF", Be32(1)},
      {"MTYP", Be32(1)},
  };
  Loaded loaded = Load(Build(parts));
  ASSERT_EQ(loaded.result, kLoaderSuccess) << std::string(loaded.text.begin(), loaded.text.end());
  EXPECT_EQ(loaded.info.sessionCount, 2);
  // sectorCount follows the last lead-out, not the ten stored sectors.
  EXPECT_EQ(loaded.info.sectorCount, 11404u);
  std::uint8_t lastSession = 0;
  const std::vector<TocDescriptor> toc = TocOf(loaded.info, &lastSession);
  EXPECT_EQ(lastSession, 2);
  using D = std::vector<std::uint8_t>;
  // Session 1 gives A0, A1, A2, track 1, B0 and C0. Session 2 gives A0, A1, A2 and track 2. That
  // makes ten.
  ASSERT_EQ(toc.size(), 2u + 4 * 2);
  const Msf b0Start = LbaToMsf(6000);
  const Msf leadOut2 = LbaToMsf(11404);
  const Msf track2 = LbaToMsf(11400);
  // 0x14 is the cue points' 0x41 with its nibbles turned round: ADR 1, CONTROL 4.
  EXPECT_EQ(Descriptor(toc[3]), (D{1, 0x14, 0, 1, 0, 0, 0, 0, 0, 2, 0}));
  // B0's first time is session 2's lead-in cue point at 6000, and its P time is the last lead-out
  // at 11404.
  EXPECT_EQ(Descriptor(toc[4]), (D{1, 0x54, 0, 0xB0, b0Start.minute, b0Start.second, b0Start.frame, 2,
                                   leadOut2.minute, leadOut2.second, leadOut2.frame}));
  EXPECT_EQ(Descriptor(toc[5]), (D{1, 0x54, 0, 0xC0, 0, 0, 0, 0, 95, 0, 0}));
  // Session 2's A0 names track 2 as its first track, so numbering goes on from session 1.
  EXPECT_EQ(Descriptor(toc[6]), (D{2, 0x14, 0, 0xA0, 0, 0, 0, 0, 2, 0x20, 0}));
  EXPECT_EQ(Descriptor(toc[7]), (D{2, 0x14, 0, 0xA1, 0, 0, 0, 0, 2, 0, 0}));
  EXPECT_EQ(Descriptor(toc[9]), (D{2, 0x14, 0, 2, 0, 0, 0, 0, track2.minute, track2.second, track2.frame}));
  // Nothing is stored between LBA 6 and 11400. A gap extent with 0 stored bytes per sector
  // therefore sits between the two runs, and session 2's run starts at file offset 6 * 2048.
  EXPECT_EQ(ExtentsOf(loaded.info), (std::vector<Extent>{E(2, 0, 0, 6, 2048, 0), E(2, 0, 6, 11400, 0, 0),
                                                         E(2, 0, 11400, 11404, 2048, 6 * 2048)}));
  ReleaseMountInfo(&loaded.info);
}

// How the tracks of one session become extents.
TEST(LayOutNrgExtents, RunsOfTracksStoredAlike) {
  // One session per case. starts gives index 1 of each track, then the lead-out, in LBA.
  struct Case {
    const char* what;
    std::vector<DaoEntry> tracks;
    std::vector<std::int32_t> starts;  // index 1 of each track, then the lead-out
    std::uint32_t mediaBits;
    std::vector<Extent> extents;  // empty: no table
  };
  // The MTYP bit values this test passes for a CD and for a DVD.
  constexpr std::uint32_t kCd = 1, kDvd = 4;
  const Case cases[] = {
      {"back to back without pregaps: one run",
       {{2352, 7, 0, 2 * kRaw}, {2352, 7, 2 * kRaw, 5 * kRaw}}, {0, 2, 5}, kCd, {E(1, 0x0F, 0, 5, 2352, 0)}},
      {"a DVD's one track from offset 0: read without a table", {{2048, 0, 0, 8 * 2048}}, {0, 8}, kDvd, {}},
      {"a CD's data track of user data from offset 0 keeps its table",
       {{2048, 0, 0, 8 * 2048}}, {0, 8}, kCd, {E(2, 0, 0, 8, 2048, 0)}},
      {"a raw data track on a CD from offset 0: read without a table", {{2352, 5, 0, 8 * kRaw}}, {0, 8}, kCd, {}},
      {"behind a stored pregap: one extent", {{2352, 5, 150 * kRaw, 158 * kRaw}}, {0, 8}, kCd,
       {E(2, 0x0F, 0, 8, 2352, 150 * kRaw)}},
      {"the next track's pregap stored between: no empty gap",
       {{2352, 7, 150 * kRaw, 153 * kRaw}, {2352, 7, 155 * kRaw, 157 * kRaw}}, {0, 5, 7}, kCd,
       {E(1, 0x0F, 0, 5, 2352, 150 * kRaw), E(1, 0x0F, 5, 7, 2352, 155 * kRaw)}},
      {"an unstored pregap between two runs",
       {{2352, 7, 0, 3 * kRaw}, {2352, 7, 3 * kRaw, 5 * kRaw}}, {0, 5, 7}, kCd,
       {E(1, 0x0F, 0, 3, 2352, 0), E(1, 0x0F, 3, 5, 0, 0), E(1, 0x0F, 5, 7, 2352, 3 * kRaw)}},
      {"mode 2 of 2336 bytes, then audio stored behind it: two runs",
       {{2336, 3, 0, 4 * 2336}, {2352, 7, 4 * 2336, 4 * 2336 + 2 * kRaw}}, {0, 4, 6}, kCd,
       {E(4, 0x0C, 0, 4, 2336, 0), E(1, 0x0F, 4, 6, 2352, 4 * 2336)}},
      {"raw data then audio of one size stored back to back: two runs",
       {{2352, 5, 0, 4 * kRaw}, {2352, 7, 4 * kRaw, 6 * kRaw}}, {0, 4, 6}, kCd,
       {E(2, 0x0F, 0, 4, 2352, 0), E(1, 0x0F, 4, 6, 2352, 4 * kRaw)}},
      {"2448-byte sectors with subchannel", {{2448, 16, 0, 4 * 2448}}, {0, 4}, kCd, {E(1, 0x0F, 0, 4, 2448, 0)}},
  };
  // In the stored-pregap-between case, track 1's run covers LBA 0 to 5, from 150 * 2352 up to 155
  // * 2352, so it takes in the two stored sectors before track 2's index 1 and no gap is needed.
  // In the unstored-pregap case, track 2 starts at LBA 5 but is stored right after track 1's three
  // sectors. LBA 3 to 5 therefore become a 0-byte gap, and track 2's run starts at file offset 3 *
  // 2352.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NrgSummary summary;
    summary.hasMediaType = true;
    summary.mediaTypeBits = c.mediaBits;
    summary.sessionCount = 1;
    summary.daoChunks = 1;
    // 1 MiB of sector data, so every case's tracks lie inside the data.
    summary.dataEnd = 1 << 20;
    NrgSessionCues cues;
    // The lead-in comes first. Tracks are then numbered 1, 2 and on, and the last entry of starts
    // becomes the lead-out 0xAA.
    cues.points.push_back({0x01, 0, 1, 0, -150});
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      const bool last = i + 1 == c.starts.size();
      cues.points.push_back({0x01, static_cast<std::uint8_t>(last ? 0xAA : i + 1), 1, 0, c.starts[i]});
    }
    // The track layout count equals the session's points minus 2, as trackCount must.
    cues.trackCount = static_cast<std::uint32_t>(c.tracks.size());
    summary.sessions.push_back(cues);
    // The lead-out is the last start, which every case places at LBA 0 or later.
    summary.leadOut = static_cast<std::uint32_t>(c.starts.back());
    for (const DaoEntry& t : c.tracks) summary.tracks.push_back({0, t.mode, t.bytesPerSector, t.index1, t.end});
    char16_t text[kErrorTextUnits] = {};
    // BuildNrgExtents takes a checked summary, so each case must pass the check first.
    ASSERT_TRUE(CheckNrgSummary(summary, text));
    // A null table means the disc is read without extents, and is compared as an empty vector.
    std::uint8_t* table = BuildNrgExtents(summary);
    std::vector<Extent> extents;
    if (table != nullptr) {
      extents.resize(LoadLE16(table));
      std::memcpy(extents.data(), table + 4, extents.size() * sizeof(Extent));
      // The table is a heap block owned by the caller, so the test frees it.
      os::HeapFree(table);
    }
    EXPECT_EQ(extents, c.extents);
  }
}

TEST(NrgSectorMode, TrackModes) {
  const struct {
    std::uint8_t trackMode;
    std::uint8_t sectorMode;
  } cases[] = {{0, 2}, {2, 4}, {3, 4}, {5, 2}, {7, 1}, {14, 5}, {16, 1}, {200, 1},
               // Raw sectors with their header: the mode the sectors are (2 for 6 and 17).
               {6, 4}, {15, 2}, {17, 4}};
  for (const auto& c : cases) EXPECT_EQ(NrgSectorMode(c.trackMode), c.sectorMode) << int{c.trackMode};
}

// MTYP decides; without it only a disc nothing marks as a CD is described as a BD.
TEST(NrgMediaType, FromMtypOrWhatTheChunksSay) {
  // Each case changes a summary holding one 2048-byte track and nothing else. 0x100000 names none
  // of the media checked, so that MTYP falls to BD.
  const struct {
    const char* what;
    std::function<void(NrgSummary&)> change;
    std::uint8_t mediaType;
  } cases[] = {
      {"MTYP CD", [](NrgSummary& s) { s.hasMediaType = true, s.mediaTypeBits = 0x400; }, kMediaTypeCd},
      {"MTYP DVD", [](NrgSummary& s) { s.hasMediaType = true, s.mediaTypeBits = 0x4; }, kMediaTypeDvd},
      {"MTYP HD DVD", [](NrgSummary& s) { s.hasMediaType = true, s.mediaTypeBits = 0x800000; }, kMediaTypeHdDvd},
      {"MTYP of no medium named", [](NrgSummary& s) { s.hasMediaType = true, s.mediaTypeBits = 0x100000; }, kMediaTypeBd},
      {"no MTYP, user data only", [](NrgSummary&) {}, kMediaTypeBd},
      {"no MTYP, the old footer", [](NrgSummary& s) { s.oldFooter = true; }, kMediaTypeCd},
      {"no MTYP, CUES", [](NrgSummary& s) { s.hasCues = true; }, kMediaTypeCd},
      {"no MTYP, CD-TEXT", [](NrgSummary& s) { s.hasCdText = true; }, kMediaTypeCd},
      {"no MTYP, raw sectors", [](NrgSummary& s) { s.tracks[0].bytesPerSector = 2352; }, kMediaTypeCd},
      {"no MTYP, mode 2 of 2336 bytes", [](NrgSummary& s) { s.tracks[0].bytesPerSector = 2336; }, kMediaTypeCd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NrgSummary summary;
    // One mode-0 track of 2048-byte sectors stored from offset 0 to 2048, which by itself marks
    // nothing as a CD.
    summary.tracks.push_back({0, 0, 2048, 0, 2048});
    c.change(summary);
    EXPECT_EQ(NrgMediaType(summary), c.mediaType);
  }
}

// The old footer's image without MTYP is a CD read as such: 2352-byte raw sectors and a
// table for its user-data track.
TEST(LoadNrgImage, OldFooterWithoutMtypIsACd) {
  NrgParts parts;
  parts.footer = Footer::kOld;
  // 150 sectors of 2048 bytes come before the track, then the track's 20.
  parts.data.assign(150 * 2048 + 20 * 2048, 0x22);
  // The CUES positions are BCD: track 1 at 00:02:00 is LBA 0, and the lead-out at 00:02:20 is LBA
  // 20.
  parts.chunks = {
      {"CUES", Join({CuesPoint(0x41, 0, 0, 0, 0, 0), CuesPoint(0x41, 1, 1, 0, 2, 0), CuesPoint(0x41, 0xAA, 1, 0, 2, 0x20)})},
      {"DAOI", DaoBody(false, {{2048, 0, 150 * 2048, 170 * 2048}})},
      {"SINF", Be32(1)},
  };
  Loaded loaded = Load(Build(parts));
  ASSERT_EQ(loaded.result, kLoaderSuccess) << std::string(loaded.text.begin(), loaded.text.end());
  EXPECT_EQ(loaded.info.mediaType, kMediaTypeCd);
  // Described as a CD, the disc reports raw 2352-byte sectors, while its extent gives the 2048
  // bytes each sector has in the file.
  EXPECT_EQ(loaded.info.sectorSize, 2352);
  EXPECT_EQ(loaded.info.sectorCount, 20u);
  // One extent and no gap: starting at file offset 150 * 2048 skips the 150 sectors stored ahead
  // of the track.
  EXPECT_EQ(ExtentsOf(loaded.info), (std::vector<Extent>{E(2, 0, 0, 20, 2048, 150 * 2048)}));
  ReleaseMountInfo(&loaded.info);

  // The same chunks with the new footer and no MTYP but DAOX/CUEX: nothing says CD.
  parts.footer = Footer::kNew;
  // CUEX gives the same LBAs directly. With no MTYP, CUES, CD-TEXT, old footer or raw sectors, the
  // disc becomes a BD.
  parts.chunks = {
      {"CUEX", Join({CuexPoint(0x41, 0, 0, -150), CuexPoint(0x41, 1, 1, 0), CuexPoint(0x41, 0xAA, 1, 20)})},
      {"DAOX", DaoBody(true, {{2048, 0, 150 * 2048, 170 * 2048}})},
      {"SINF", Be32(1)},
  };
  loaded = Load(Build(parts));
  ASSERT_EQ(loaded.result, kLoaderSuccess);
  EXPECT_EQ(loaded.info.mediaType, kMediaTypeBd);
  EXPECT_EQ(loaded.info.sectorSize, 2048);
  ReleaseMountInfo(&loaded.info);
}

// A track-at-once image (ETNF, no cue lists) gets its tracks 150 sectors apart.
TEST(LoadNrgImage, TrackAtOnceTracks) {
  NrgParts parts;
  parts.footer = Footer::kOld;
  // Six 2336-byte sectors for track 1, then two raw sectors for track 2.
  parts.data.assign(6 * 2336 + 2 * 2352, 0x33);
  // A 20-byte ETNF entry: offset, length, mode, LBA and a zero word, each big-endian 32-bit.
  auto entry = [](std::uint32_t offset, std::uint32_t length, std::uint32_t mode, std::uint32_t lba) {
    return Join({Be32(offset), Be32(length), Be32(mode), Be32(lba), Be32(0)});
  };
  // Track 2's LBA 6 is counted without gaps. Placed 150 sectors after track 1, it starts at 6 +
  // 150 = 156, so the disc ends at 158.
  parts.chunks = {{"ETNF", Join({entry(0, 6 * 2336, 3, 0), entry(6 * 2336, 2 * 2352, 7, 6)})}, {"SINF", Be32(2)}};
  Loaded loaded = Load(Build(parts));
  ASSERT_EQ(loaded.result, kLoaderSuccess) << std::string(loaded.text.begin(), loaded.text.end());
  EXPECT_EQ(loaded.info.mediaType, kMediaTypeCd);
  EXPECT_EQ(loaded.info.sectorCount, 158u);
  const std::vector<TocDescriptor> toc = TocOf(loaded.info);
  ASSERT_EQ(toc.size(), 5u);
  // Track 1 is data (CONTROL 4); track 2, checked next, is audio (0x10).
  EXPECT_EQ(toc[3].adrControl, 0x14);
  EXPECT_EQ(MsfToLba(toc[4].pMinute, toc[4].pSecond, toc[4].pFrame), 156);
  EXPECT_EQ(toc[4].adrControl, 0x10);
  // The mode-3 track gets sector mode 4, as DAO mode 3 does. The 150 placed sectors are an
  // unstored gap from 6 to 156, and track 2's run starts at file offset 6 * 2336.
  EXPECT_EQ(ExtentsOf(loaded.info), (std::vector<Extent>{E(4, 0x0C, 0, 6, 2336, 0), E(4, 0x0C, 6, 156, 0, 0),
                                                         E(1, 0x0F, 156, 158, 2352, 6 * 2336)}));
  ReleaseMountInfo(&loaded.info);

  // A single entry of mode 0x20 is refused, and the text gives that mode in decimal, 32.
  parts.chunks[0] = {"ETNF", entry(0, 6 * 2336, 0x20, 0)};
  loaded = Load(Build(parts));
  EXPECT_EQ(loaded.result, kLoaderBadImage);
  EXPECT_EQ(loaded.text, u"Track 1 has a track-at-once mode this loader does not read: 32");
}

// The loader's generic text, expected where parsing fails without a detail of its own.
const char16_t kParseFailed[] = u"Failed to parse file";

// Damaged images: each is refused with result 6 and its text, and leaves nothing in the
// MountInfo.
TEST(LoadNrgImage, DamagedImagesAreRefusedWithAText) {
  // Offsets in the audio CD's chunk list: CUEX at 0 (body 56), DAOX at 64 (body 148),
  // CDTX at 220, SINF at 264, MTYP at 276.
  constexpr std::size_t kCuex = 0, kDaox = 64;
  // The chunk list starts behind the 12 * 2352 = 28224 data bytes, so patches land at dataBytes +
  // patchAt.
  const std::size_t dataBytes = 12 * kRaw;
  // The audio CD's chunks take 288 bytes and END! 4 more, so listBytes is 292. With END!'s zero
  // length field, the chunk list up to the footer is 296 bytes, and 288 of them are left after
  // CUEX's 8-byte header.
  const std::size_t listBytes = ChunkBytes(AudioCd().chunks).size() + 4;
  // A field's offset inside a chunk body, past that chunk's 8-byte id and length.
  auto at = [](std::size_t chunk, std::size_t field) { return chunk + 8 + field; };
  // A DAOX entry field behind the 22-byte header and 42-byte entries; entry 1's end field, for
  // example, is at 64 + 8 + 22 + 42 + 34 = 170.
  auto daoxField = [&](std::size_t entry, std::size_t field) { return at(kDaox, 22 + 42 * entry + field); };
  struct Case {
    const char* what;
    std::function<void(NrgParts&)> change;  // on the parts
    std::size_t patchAt;                     // or a big-endian patch in the chunk list
    std::vector<std::uint8_t> patch;
    std::u16string text;
  };
  const std::uint8_t ff8[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  auto be64 = [](std::uint64_t v) {
    Bytes b(8);
    StoreBE64(b.data(), v);
    return b;
  };
  const Bytes all = Bytes(ff8, ff8 + 8);
  // The footer's bytes start at listBytes + 4, behind END! and its length field. With footer
  // offset 0, the 0x5A sector bytes are read as id ZZZZ with length 1515870810, and 28224 + 296 -
  // 8 = 28512 bytes are left. The lead-out's LBA sits at CUEX body offset 48 + 4. Setting its low
  // byte to 200 makes track 3 run from 7 to 200, past its 5 stored sectors. Setting it to 6 puts
  // the fifth kept point, the lead-out, before track 3 at 7.
  const Case cases[] = {
      {"no footer", nullptr, listBytes + 4, {'X', 'X', 'X', 'X'}, kParseFailed},
      {"footer offset past the end", [&](NrgParts& s) { s.footerOffset = dataBytes + listBytes + 5; }, 0, {},
       kParseFailed},
      {"footer offset all ones", [](NrgParts& s) { s.footerOffset = ~std::uint64_t{0}; }, 0, {}, kParseFailed},
      {"footer offset 0: the sector data are no chunks", [](NrgParts& s) { s.footerOffset = 0; }, 0, {},
       u"Failed to parse file: chunk ZZZZ at 0 has 1515870810 bytes, 28512 are left"},
      {"no END!", [](NrgParts& s) { s.end = false; }, 0, {},
       u"Failed to parse file: the chunk list ends without END!"},
      {"CUEX length all ones", nullptr, kCuex + 4, Be32(0xFFFFFFFF),
       u"Failed to parse file: chunk CUEX at 0 has 4294967295 bytes, 288 are left"},
      {"CUEX length past the end", nullptr, kCuex + 4, Be32(289),
       u"Failed to parse file: chunk CUEX at 0 has 289 bytes, 288 are left"},
      {"CUEX without cue points: no lead-out", [](NrgParts& s) { s.chunks[0].body.clear(); }, 0, {}, u""},
      {"lead-out LBA all ones", nullptr, at(kCuex, 48 + 4), Be32(0xFFFFFFFF),
       u"The image is too large: 4294967295 sectors, where a disc holds at most 1073741824"},
      {"lead-out before the last track", nullptr, at(kCuex, 48 + 4), Be32(6),
       u"Session 1's cue point 5 is not after the one before it"},
      {"a track at LBA -1", nullptr, at(kCuex, 16 + 4), Be32(0xFFFFFFFF),
       u"Session 1's cue point 2 is not after the one before it"},
      {"DAOX length 0", nullptr, kDaox + 4, Be32(0),
       u"Failed to parse file: a DAOX chunk of 0 bytes is shorter than its header"},
      {"DAOX length not whole entries", [](NrgParts& s) { s.chunks[1].body.push_back(0); }, 0, {}, kParseFailed},
      {"DAOX shorter than its header", [](NrgParts& s) { s.chunks[1].body.resize(21); }, 0, {},
       u"Failed to parse file: a DAOX chunk of 21 bytes is shorter than its header"},
      {"DAOX index 1 offset all ones", nullptr, daoxField(0, 26), all,
       u"Track 1 lies outside the sector data of the image"},
      {"DAOX end offset 0", nullptr, daoxField(1, 34), be64(0), u"Track 2 lies outside the sector data of the image"},
      {"DAOX end past the data", nullptr, daoxField(2, 34), be64(dataBytes + 1),
       u"Track 3 lies outside the sector data of the image"},
      {"DAOX sector size 0", nullptr, daoxField(0, 12), {0, 0},
       u"Track 1 has a mode (7) and sector size (0) this loader does not read"},
      {"audio in 2048-byte sectors", nullptr, daoxField(0, 12), {0x08, 0x00},
       u"Track 1 has a mode (7) and sector size (2048) this loader does not read"},
      {"tracks that need more data than stored", [](NrgParts& s) { s.chunks[0].body[48 + 7] = 200; }, 0, {},
       u"Track 3 holds fewer sectors than its cue points give it"},
      {"a track whose data are not stored",
       [](NrgParts& s) {
         // Track 1's index 1 and end offsets both become the end of the data, so it stores no
         // sectors while its cue points give it 4.
         StoreBE64(s.chunks[1].body.data() + 22 + 26, 12 * kRaw);
         StoreBE64(s.chunks[1].body.data() + 22 + 34, 12 * kRaw);
       },
       0, {}, u"Track 1 holds fewer sectors than its cue points give it"},
      {"a track layout short of the cue points",
       [](NrgParts& s) { s.chunks[1].body.resize(22 + 2 * 42); }, 0, {},
       u"Session 1 has 3 tracks in its cue points and 2 in its track layout"},
      {"two cue lists, one session", [](NrgParts& s) { s.chunks.push_back(s.chunks[0]); }, 0, {},
       u"The image's chunks disagree: 1 sessions, 2 cue lists, 1 track layouts"},
      {"no SINF", [](NrgParts& s) { s.chunks.erase(s.chunks.begin() + 3); }, 0, {},
       u"The image's chunks disagree: 0 sessions, 1 cue lists, 1 track layouts"},
      {"SINF of 0 bytes", [](NrgParts& s) { s.chunks[3].body.clear(); }, 0, {},
       u"Failed to parse file: a SINF chunk of 0 bytes"},
      {"MTYP of 2 bytes", [](NrgParts& s) { s.chunks[4].body.resize(2); }, 0, {},
       u"Failed to parse file: a MTYP chunk of 2 bytes"},
      {"CDTX not whole packs", [](NrgParts& s) { s.chunks[2].body.resize(17); }, 0, {}, kParseFailed},
      {"two CDTX", [](NrgParts& s) { s.chunks.push_back(s.chunks[2]); }, 0, {},
       u"Failed to parse file: more than one CD-TEXT chunk"},
      {"a cue list without tracks",
       [](NrgParts& s) { s.chunks[0].body = Join({CuexPoint(1, 0, 1, -150), CuexPoint(1, 0xAA, 1, 12)}); }, 0, {},
       u"Session 1's cue points are not a lead-in, tracks and a lead-out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NrgParts parts = AudioCd();
    if (c.change) c.change(parts);
    Bytes file = Build(parts);
    // Patches overwrite bytes of the built file, counted from the start of the chunk list.
    for (std::size_t i = 0; i < c.patch.size(); ++i) file[dataBytes + c.patchAt + i] = c.patch[i];
    Loaded loaded = Load(file);
    EXPECT_EQ(loaded.result, kLoaderBadImage);
    EXPECT_EQ(loaded.text, c.text);
    // A refused image must leave every byte of the MountInfo zero.
    MountInfo zero{};
    EXPECT_EQ(std::memcmp(&loaded.info, &zero, sizeof(zero)), 0);
  }
}

// A chunk list cut anywhere is refused by the walk, never read past; cut at a chunk
// boundary behind a footer of its own, it is an image without END!.
TEST(ParseNrgChunks, CutListsAreRefused) {
  const NrgParts parts = AudioCd();
  const Bytes list = ListOf(parts);
  // Every prefix of the list short of its final END! goes to the parser, the whole list without
  // END! included.
  for (std::size_t cut = 0; cut + 4 <= list.size(); ++cut) {
    NrgSummary summary;
    char16_t text[kErrorTextUnits] = {};
    const Bytes part(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(ParseNrgChunks(part, &summary, text)) << cut;
    // rfind at position 0 checks that the text starts with the parse-failure prefix.
    EXPECT_EQ(std::u16string(text).rfind(u"Failed to parse file: ", 0), 0u) << cut;
  }
  // boundary is the byte offset of each cut, used only in failure messages: each whole chunk adds
  // its 8-byte header and its body.
  std::size_t boundary = 0;
  for (std::size_t k = 0; k <= parts.chunks.size(); ++k) {
    NrgParts cut = parts;
    cut.chunks.resize(k);
    // Without END!, the new footer follows the last whole chunk; k of 0 gives a chunk list of no
    // chunks at all.
    cut.end = false;
    Loaded loaded = Load(Build(cut));
    EXPECT_EQ(loaded.result, kLoaderBadImage) << boundary;
    EXPECT_EQ(loaded.text, u"Failed to parse file: the chunk list ends without END!") << boundary;
    if (k < parts.chunks.size()) boundary += 8 + parts.chunks[k].body.size();
  }
}

// A footer that points far back asks for more chunk list than is ever read.
TEST(LoadNrgImage, ChunkListLongerThanTheCapIsNotRead) {
  TempFolder folder;
  // 64 bytes over the cap. The footer's offset 0 makes everything but the last 12 bytes the chunk
  // list: 1048576 + 64 - 12 = 1048628 bytes.
  const std::uint64_t size = kMaxNrgChunkListBytes + 64;
  Bytes footer = {'N', 'E', 'R', '5', 0, 0, 0, 0, 0, 0, 0, 0};
  const std::u16string path = folder.Make("big.nrg", size, {{size - 12, footer}});
  MountInfo info{};
  char16_t text[kErrorTextUnits] = {};
  EXPECT_EQ(LoadNrgImage(&info, path.c_str(), text), kLoaderBadImage);
  EXPECT_EQ(std::u16string(text), u"Failed to parse file: a chunk list of 1048628 bytes");
  // A path with no file gives the open error's result instead of 6.
  EXPECT_EQ(LoadNrgImage(&info, folder.WidePath("missing.nrg").c_str(), text), kLoaderFileMissing);
}

}  // namespace
}  // namespace nimbrova
