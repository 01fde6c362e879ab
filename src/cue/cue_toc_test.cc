#include "cue/cue_toc.h"

#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nimbrova {
namespace {

struct HeapDeleter {
  void operator()(std::uint8_t* block) const { os::HeapFree(block); }
};
using Block = std::unique_ptr<std::uint8_t, HeapDeleter>;

std::vector<std::uint8_t> Bytes(const std::uint8_t* block) {
  const std::size_t size = ((std::size_t{block[0]} << 8) | block[1]) + 2;
  return std::vector<std::uint8_t>(block, block + size);
}

CueTrack Track(std::int32_t mode, std::int32_t index1, std::int32_t session = 1, std::int32_t pregap = 0,
               std::int32_t leadOut = 0) {
  CueTrack t{};
  t.mode = mode;
  t.index1 = index1;
  t.session = session;
  t.pregap = pregap;
  t.leadOut = leadOut;
  return t;
}

constexpr std::int32_t Frames(int minute, int second, int frame) { return (minute * 60 + second) * 75 + frame; }

TEST(BuildAudioToc, TwoTracks) {
  CueSheet sheet{};
  sheet.fileType = kCueFileWave;
  sheet.tracks = {Track(kCueModeAudio, Frames(0, 0, 0)), Track(kCueModeAudio, Frames(4, 0, 0), 1, 150)};
  Block toc(BuildAudioToc(sheet, 40000));
  ASSERT_NE(toc, nullptr);
  const std::vector<std::uint8_t> expected = {
      0x00, 57, 1, 1,
      1, 0x10, 0, 0xA0, 0, 0, 0, 0, 1, 0x00, 0,
      1, 0x10, 0, 0xA1, 0, 0, 0, 0, 2, 0, 0,
      1, 0x10, 0, 0xA2, 0, 0, 0, 0, 8, 55, 25,
      1, 0x10, 0, 1, 0, 0, 0, 0, 0, 2, 0,
      1, 0x10, 0, 2, 0, 0, 0, 0, 4, 2, 0,  // the PREGAP adds nothing to an audio file's positions
  };
  EXPECT_EQ(Bytes(toc.get()), expected);
}

TEST(BuildDataToc, OneSessionAddsPregapsToPositions) {
  CueSheet sheet{};
  sheet.fileType = kCueFileBinary;
  sheet.tracks = {Track(kCueModeMode1_2352, 0), Track(kCueModeAudio, Frames(10, 0, 0), 1, 150)};
  Block toc(BuildDataToc(sheet, 60000));
  ASSERT_NE(toc, nullptr);
  const std::vector<std::uint8_t> expected = {
      0x00, 57, 1, 1,
      1, 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0x00, 0,
      1, 0x14, 0, 0xA1, 0, 0, 0, 0, 2, 0, 0,
      1, 0x14, 0, 0xA2, 0, 0, 0, 0, 13, 22, 0,
      1, 0x14, 0, 1, 0, 0, 0, 0, 0, 2, 0,
      1, 0x10, 0, 2, 0, 0, 0, 0, 10, 4, 0,
  };
  EXPECT_EQ(Bytes(toc.get()), expected);
}

TEST(BuildDataToc, EnhancedCdHasB0AndC0InTheSecondSession) {
  CueSheet sheet{};
  sheet.fileType = kCueFileBinary;
  sheet.tracks = {Track(kCueModeAudio, 0), Track(kCueModeAudio, 1000, 1, 0, 3000),
                  Track(kCueModeMode1_2352, 14400, 2)};
  Block toc(BuildDataToc(sheet, 20000));
  ASSERT_NE(toc, nullptr);
  const std::vector<std::uint8_t> expected = {
      0x00, 123, 1, 2,
      1, 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0x00, 0,
      1, 0x14, 0, 0xA1, 0, 0, 0, 0, 2, 0, 0,
      1, 0x14, 0, 0xA2, 0, 0, 0, 0, 0, 42, 0,   // REM LEAD-OUT 3000
      1, 0x10, 0, 1, 0, 0, 0, 0, 0, 2, 0,
      1, 0x10, 0, 2, 0, 0, 0, 0, 0, 15, 25,
      2, 0x50, 0, 0xB0, 3, 14, 0, 2, 4, 28, 50,  // next area 14400, outermost lead-out 20000
      2, 0x50, 0, 0xC0, 0, 0, 0, 0, 95, 0, 0,
      2, 0x14, 0, 0xA0, 0, 0, 0, 0, 3, 0x20, 0,
      2, 0x14, 0, 0xA1, 0, 0, 0, 0, 3, 0, 0,
      2, 0x14, 0, 0xA2, 0, 0, 0, 0, 4, 28, 50,
      2, 0x14, 0, 3, 0, 0, 0, 0, 3, 14, 0,
  };
  EXPECT_EQ(Bytes(toc.get()), expected);
}

// Reads the descriptors of a full TOC by session and POINT.
std::map<std::pair<int, int>, std::vector<std::uint8_t>> Descriptors(const std::uint8_t* block) {
  std::map<std::pair<int, int>, std::vector<std::uint8_t>> out;
  const std::vector<std::uint8_t> bytes = Bytes(block);
  for (std::size_t at = kTocHeaderBytes; at + kTocDescriptorBytes <= bytes.size(); at += kTocDescriptorBytes) {
    out[{bytes[at], bytes[at + 3]}] = std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 11);
  }
  return out;
}

TEST(BuildDataToc, NextProgramAreaIsKeptAcrossOneTrackSessions) {
  CueSheet sheet{};
  sheet.tracks = {Track(kCueModeAudio, 0), Track(kCueModeAudio, 4500), Track(kCueModeMode1_2352, 9000, 2),
                  Track(kCueModeMode1_2352, 13500, 3)};
  Block toc(BuildDataToc(sheet, 18000));
  ASSERT_NE(toc, nullptr);
  EXPECT_EQ(toc.get()[3], 3);
  auto d = Descriptors(toc.get());
  EXPECT_EQ(Bytes(toc.get()).size(), kTocHeaderBytes + 11u * (4 + 3 * 3 + 2 * 2));
  // Counted while session 1 was walked: the track after its last one, track 3 at 9000.
  const std::vector<std::uint8_t> area = {2, 2, 0};  // 9000 + 150 = 2:02:00
  const auto& b0Session2 = d[{2, 0xB0}];
  const auto& b0Session3 = d[{3, 0xB0}];
  EXPECT_EQ(std::vector<std::uint8_t>(b0Session2.begin() + 4, b0Session2.begin() + 7), area);
  EXPECT_EQ(std::vector<std::uint8_t>(b0Session3.begin() + 4, b0Session3.begin() + 7), area);
  const auto& a0Session3 = d[{3, 0xA0}];
  const auto& a1Session3 = d[{3, 0xA1}];
  EXPECT_EQ(a0Session3[8], 4);
  EXPECT_EQ(a1Session3[8], 4);
}

// B0 points where the next session's first track lies: behind the PREGAPs of the tracks
// before it and its own, as its track descriptor does.
TEST(BuildDataToc, NextProgramAreaTakesThePregapsUpToItsTrack) {
  CueSheet sheet{};
  sheet.tracks = {Track(kCueModeAudio, 0), Track(kCueModeAudio, 1000, 1, 75, 3000),
                  Track(kCueModeMode1_2352, 3000, 2, 11400)};
  Block toc(BuildDataToc(sheet, 25000));
  ASSERT_NE(toc, nullptr);
  auto d = Descriptors(toc.get());
  const std::vector<std::uint8_t> track3 = {3, 15, 0};  // 3000 + 75 + 11400 + 150 = 3:15:00
  EXPECT_EQ(std::vector<std::uint8_t>(d[{2, 3}].begin() + 8, d[{2, 3}].end()), track3);
  EXPECT_EQ(std::vector<std::uint8_t>(d[{2, 0xB0}].begin() + 4, d[{2, 0xB0}].begin() + 7), track3);
}

TEST(BuildDataToc, SessionWithoutLeadOutUsesTheDiscLeadOut) {
  // Session 2 has two tracks and no REM LEAD-OUT; pregaps before it must not be taken for
  // its lead-out position.
  CueSheet sheet{};
  sheet.tracks = {Track(kCueModeAudio, 0), Track(kCueModeAudio, 4500, 1, 150, 6000),
                  Track(kCueModeMode1_2352, 9000, 2), Track(kCueModeMode1_2352, 12000, 2)};
  Block toc(BuildDataToc(sheet, 18150));
  ASSERT_NE(toc, nullptr);
  auto d = Descriptors(toc.get());
  const std::vector<std::uint8_t> session1LeadOut = {1, 22, 0};  // LBA 6000, the REM LEAD-OUT
  const std::vector<std::uint8_t> discLeadOut = {4, 4, 0};       // 18150
  const auto& a2Session1 = d[{1, 0xA2}];
  const auto& a2Session2 = d[{2, 0xA2}];
  EXPECT_EQ(std::vector<std::uint8_t>(a2Session1.begin() + 8, a2Session1.end()), session1LeadOut);
  EXPECT_EQ(std::vector<std::uint8_t>(a2Session2.begin() + 8, a2Session2.end()), discLeadOut);
}

TEST(BuildDataToc, OneTrackSessionKeepsItsLeadOut) {
  CueSheet sheet{};
  sheet.tracks = {Track(kCueModeAudio, 0, 1, 0, 3000), Track(kCueModeMode1_2352, 14400, 2)};
  Block toc(BuildDataToc(sheet, 20000));
  ASSERT_NE(toc, nullptr);
  auto d = Descriptors(toc.get());
  const std::vector<std::uint8_t> leadOut = {0, 42, 0};
  const auto& a2 = d[{1, 0xA2}];
  EXPECT_EQ(std::vector<std::uint8_t>(a2.begin() + 8, a2.end()), leadOut);
}

// Bitwise CRC-16 (x^16 + x^12 + x^5 + 1, initial 0, MSB first), inverted: an independent
// reference for the stored pack CRCs.
std::uint16_t ReferenceCrc(const std::uint8_t* bytes) {
  std::uint16_t crc = 0;
  for (int i = 0; i < 16; ++i) {
    crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return static_cast<std::uint16_t>(~crc);
}

using Pack = std::vector<std::uint8_t>;

// The packs of a block, with every CRC checked.
std::vector<Pack> Packs(const std::uint8_t* block) {
  const std::vector<std::uint8_t> bytes = Bytes(block);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ((bytes.size() - kCdTextHeaderBytes) % kCdTextPackBytes, 0u);
  std::vector<Pack> packs;
  for (std::size_t at = kCdTextHeaderBytes; at + kCdTextPackBytes <= bytes.size(); at += kCdTextPackBytes) {
    Pack pack(bytes.begin() + at, bytes.begin() + at + kCdTextPackBytes);
    const std::uint16_t crc = ReferenceCrc(pack.data());
    EXPECT_EQ(pack[16], crc >> 8) << "pack " << packs.size();
    EXPECT_EQ(pack[17], crc & 0xFF) << "pack " << packs.size();
    packs.push_back(pack);
  }
  return packs;
}

Pack PackOf(std::uint8_t type, std::uint8_t track, std::uint8_t sequence, std::uint8_t position, const std::string& text) {
  Pack pack(16, 0);
  pack[0] = type;
  pack[1] = track;
  pack[2] = sequence;
  pack[3] = position;
  std::memcpy(pack.data() + 4, text.data(), text.size());
  return pack;
}

Pack Head(const Pack& pack) { return Pack(pack.begin(), pack.begin() + 16); }

CueSheet WaveSheet(std::size_t trackCount) {
  CueSheet sheet{};
  sheet.fileType = kCueFileWave;
  for (std::size_t i = 0; i < trackCount; ++i) sheet.tracks.push_back(Track(kCueModeAudio, static_cast<std::int32_t>(i) * 4500));
  return sheet;
}

TEST(BuildCdText, AllEmptyTexts) {
  const CueSheet sheet = WaveSheet(2);
  Block block(BuildCdText(sheet));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Bytes(block.get()).size(), 4u + 18 * 7);
  EXPECT_EQ(block.get()[0], 0);
  EXPECT_EQ(block.get()[1], 128);
  const std::vector<Pack> packs = Packs(block.get());
  ASSERT_EQ(packs.size(), 7u);
  EXPECT_EQ(Head(packs[0]), PackOf(0x80, 0, 0, 0, ""));
  EXPECT_EQ(Head(packs[1]), PackOf(0x81, 0, 1, 0, ""));
  EXPECT_EQ(Head(packs[2]), PackOf(0x83, 0, 2, 0, ""));
  EXPECT_EQ(Head(packs[3]), PackOf(0x8E, 0, 3, 0, ""));
  EXPECT_EQ(Head(packs[4]), PackOf(0x8F, 0, 4, 0, std::string("\x00\x01\x02\x00\x01\x01\x00\x01\x00\x00\x00\x00", 12)));
  EXPECT_EQ(Head(packs[5]), PackOf(0x8F, 1, 5, 0, std::string("\x00\x00\x00\x00\x00\x00\x01\x03\x06\x00\x00\x00", 12)));
  EXPECT_EQ(Head(packs[6]), PackOf(0x8F, 2, 6, 0, std::string("\x00\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00", 12)));
}

TEST(BuildCdText, TitleOfElevenCharactersFillsThePack) {
  CueSheet sheet = WaveSheet(1);
  std::strcpy(sheet.title, "ABCDEFGHIJK");
  std::strcpy(sheet.tracks[0].title, "T1");
  Block block(BuildCdText(sheet));
  ASSERT_NE(block, nullptr);
  const std::vector<Pack> packs = Packs(block.get());
  ASSERT_EQ(packs.size(), 2u + 1 + 1 + 1 + 3);
  EXPECT_EQ(Head(packs[0]), PackOf(0x80, 0, 0, 0, std::string("ABCDEFGHIJK\0", 12)));
  EXPECT_EQ(Head(packs[1]), PackOf(0x80, 1, 1, 0, "T1"));
  EXPECT_EQ(packs[5][4 + 4], 2);  // two title packs, counted in the size information
}

TEST(BuildCdText, TitleCrossingPacksCarriesItsCharacterPosition) {
  CueSheet sheet = WaveSheet(2);
  std::strcpy(sheet.title, "DISCTITLE");                   // 10 bytes with its terminator
  std::strcpy(sheet.tracks[0].title, "ABCDEFGHIJKLMNOPQRST");  // 20 characters from text byte 10
  std::strcpy(sheet.tracks[1].title, "Z");
  Block block(BuildCdText(sheet));
  ASSERT_NE(block, nullptr);
  const std::vector<Pack> packs = Packs(block.get());
  EXPECT_EQ(Head(packs[0]), PackOf(0x80, 0, 0, 0, std::string("DISCTITLE\0AB", 12)));
  EXPECT_EQ(Head(packs[1]), PackOf(0x80, 1, 1, 2, "CDEFGHIJKLMN"));
  EXPECT_EQ(Head(packs[2]), PackOf(0x80, 1, 2, 14, std::string("OPQRST\0Z", 8)));
  EXPECT_EQ(packs[3][0], 0x81);
  EXPECT_EQ(packs[3][2], 3);
}

TEST(BuildCdText, CharacterPositionStopsAtFifteen) {
  // Title bytes 0-8 are the disc's, 9-43 track 1's, 44-64 track 2's; a pack starts every
  // 12 bytes, at 15, 27 and 16 characters into the two track titles among others.
  CueSheet sheet = WaveSheet(2);
  std::strcpy(sheet.title, "DISCNAME");
  std::strcpy(sheet.tracks[0].title, "abcdefghijklmnopqrstuvwxyz01234567");
  std::strcpy(sheet.tracks[1].title, "ABCDEFGHIJKLMNOPQRST");
  Block block(BuildCdText(sheet));
  ASSERT_NE(block, nullptr);
  const std::vector<Pack> packs = Packs(block.get());
  const struct {
    char first;  // the pack's first text byte
    std::uint8_t track;
    std::uint8_t position;
  } expected[] = {
      {'D', 0, 0},   // the disc title from its start
      {'d', 1, 3},   // 3 characters of track 1 in the pack before
      {'p', 1, 15},  // exactly 15 characters before
      {'1', 1, 15},  // 27 characters before
      {'E', 2, 4},   // 4 characters of track 2 in the pack before
      {'Q', 2, 15},  // 16 characters before
  };
  ASSERT_GT(packs.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(packs[i][0], 0x80) << "pack " << i;
    EXPECT_EQ(packs[i][1], expected[i].track) << "pack " << i;
    EXPECT_EQ(packs[i][2], i) << "pack " << i;
    EXPECT_EQ(packs[i][3], expected[i].position) << "pack " << i;
    EXPECT_EQ(packs[i][4], expected[i].first) << "pack " << i;
  }
  EXPECT_EQ(packs[std::size(expected)][0], 0x81);
}

// Reassembles the texts of one pack type from a block: the reader's view of it.
std::vector<std::string> TextsOf(const std::vector<Pack>& packs, std::uint8_t type) {
  std::string all;
  for (const Pack& pack : packs) {
    if (pack[0] == type) all.append(reinterpret_cast<const char*>(pack.data() + 4), 12);
  }
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      texts.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return texts;
}

TEST(BuildCdText, ReadsBackWithPerformerAndComposerFallBackToTheDisc) {
  CueSheet sheet = WaveSheet(3);
  std::strcpy(sheet.title, "The Album Title");
  std::strcpy(sheet.performer, "Band");
  std::strcpy(sheet.composer, "Writer");
  std::strcpy(sheet.catalog, "1234567890123");
  std::strcpy(sheet.tracks[0].title, "First Song Of The Album");
  std::strcpy(sheet.tracks[1].title, "Second");
  std::strcpy(sheet.tracks[1].performer, "Guest Singer");
  std::strcpy(sheet.tracks[2].composer, "Other Writer");
  std::strcpy(sheet.tracks[0].isrc, "USUM70846386");
  std::strcpy(sheet.tracks[2].isrc, "USUM70846387");
  Block block(BuildCdText(sheet));
  ASSERT_NE(block, nullptr);
  const std::vector<Pack> packs = Packs(block.get());

  using Texts = std::vector<std::string>;
  // A group's last pack is padded with zeros, which read as empty texts after the real ones.
  auto firstN = [](Texts texts, std::size_t n) { texts.resize(n); return texts; };
  EXPECT_EQ(firstN(TextsOf(packs, 0x80), 4), (Texts{"The Album Title", "First Song Of The Album", "Second", ""}));
  EXPECT_EQ(firstN(TextsOf(packs, 0x81), 4), (Texts{"Band", "Band", "Guest Singer", "Band"}));
  EXPECT_EQ(firstN(TextsOf(packs, 0x83), 4), (Texts{"Writer", "Writer", "Writer", "Other Writer"}));
  EXPECT_EQ(firstN(TextsOf(packs, 0x8E), 4), (Texts{"1234567890123", "USUM70846386", "", "USUM70846387"}));

  // Sequence numbers run 0..n-1; the size information counts each type's packs.
  std::map<int, int> counts;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    EXPECT_EQ(packs[i][2], i);
    ++counts[packs[i][0]];
  }
  const Pack& size0 = packs[packs.size() - 3];
  const Pack& size1 = packs[packs.size() - 2];
  EXPECT_EQ(size0[4 + 2], 3);  // last track number
  for (int type = 0x80; type <= 0x87; ++type) EXPECT_EQ(size0[4 + 4 + type - 0x80], counts[type]) << type;
  for (int type = 0x88; type <= 0x8F; ++type) EXPECT_EQ(size1[4 + type - 0x88], counts[type]) << type;
  EXPECT_EQ(size1[4 + 8], packs.size() - 1);
}

TEST(BuildCdText, OnlyWaveSheets) {
  CueSheet binary = WaveSheet(1);
  binary.fileType = kCueFileBinary;
  std::strcpy(binary.title, "Has a title");
  EXPECT_EQ(Block(BuildCdText(binary)), nullptr);
}

// 99 titles of 23 characters and performers of 2 give 199 + 25 + 9 + 9 packs with the
// three size packs; a disc title of 143 characters makes 256, one more makes 257.
CueSheet SheetOfPacks(std::size_t packs) {
  CueSheet sheet = WaveSheet(99);
  for (CueTrack& track : sheet.tracks) {
    std::memset(track.title, 't', 23);
    std::memcpy(track.performer, "pp", 2);
  }
  std::memset(sheet.title, 'd', 143 + packs - kCdTextMaxPacks);
  return sheet;
}

TEST(BuildCdText, ABlockOfExactly256PacksIsWrittenWhole) {
  Block block(BuildCdText(SheetOfPacks(256)));
  ASSERT_NE(block, nullptr);
  const std::vector<Pack> packs = Packs(block.get());
  EXPECT_EQ(packs.size(), kCdTextMaxPacks);
  EXPECT_EQ(packs[253][0], 0x8F);
  EXPECT_EQ(packs[254][4 + 6], 9);    // the catalog and ISRC packs are all there
  EXPECT_EQ(packs[254][4 + 8], 255);  // sequence number of the last pack
}

// A pack's track byte and character position as a reader works them out from the packs
// before it: the text the pack opens with, and how many of its characters came before
// (at most 15). Returns how many packs say 15 for a text that began further back.
int ExpectTrackAndPositionBytes(const std::vector<Pack>& packs) {
  std::map<int, std::pair<int, int>> at;  // pack type: text number, characters into it
  int capped = 0;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const Pack& pack = packs[i];
    if (pack[0] == 0x8F) continue;
    auto& [text, into] = at[pack[0]];
    EXPECT_EQ(pack[1], text) << "pack " << i;
    EXPECT_EQ(pack[3], std::min(into, 15)) << "pack " << i;
    if (into > 15) ++capped;
    for (int b = 4; b < 16; ++b) {
      if (pack[b] == 0) {
        ++text;
        into = 0;
      } else {
        ++into;
      }
    }
  }
  return capped;
}

// A disc titled "Album" by "Band" whose tracks all have this title and performer, with
// composers, ISRCs and a catalog.
CueSheet LongSheet(std::size_t trackCount, const std::string& title, const std::string& performer) {
  CueSheet sheet = WaveSheet(trackCount);
  std::strcpy(sheet.title, "Album");
  std::strcpy(sheet.performer, "Band");
  std::strcpy(sheet.composer, "Writer");
  std::strcpy(sheet.catalog, "1234567890123");
  for (CueTrack& track : sheet.tracks) {
    std::memcpy(track.title, title.data(), title.size());
    std::memcpy(track.performer, performer.data(), performer.size());
    std::memset(track.composer, 'c', 40);
    std::strcpy(track.isrc, "USUM70846386");
  }
  return sheet;
}

// Texts that need more than 256 packs: the catalog and ISRCs go first, then the composers,
// then the titles and performers are cut to the longest length that fits.
TEST(BuildCdText, TextsThatDoNotFitKeepTitlesAndPerformers) {
  const std::string utf8Title = "a" + [] { std::string e; for (int i = 0; i < 49; ++i) e += "\xC3\xA9"; return e; }();
  const std::string latin1Title = "a" + std::string(98, '\xE9');  // not UTF-8: one byte per character
  CueSheet composers = WaveSheet(99);
  for (CueTrack& track : composers.tracks) {
    std::strcpy(track.title, "t");
    std::memset(track.composer, 'c', 100);
    std::strcpy(track.isrc, "USUM70846386");
  }
  const struct {
    const char* name;
    CueSheet sheet;
    std::vector<int> packTypes;  // the groups written
    std::size_t titleBytes;      // what titles are cut to; 0: not cut
    std::size_t performerBytes;
  } cases[] = {
      {"one pack too many: the catalog and ISRCs", SheetOfPacks(257), {0x80, 0x81, 0x83}, 0, 0},
      {"long composers", composers, {0x80, 0x81}, 0, 0},
      // Per group "Album" or "Band", then 60 texts of 100 bytes: cut to 24, the titles take
      // (6 + 60 * 25) / 12 = 126 packs, the performers 126, 3 more; at 25, 131 each.
      {"60 long tracks", LongSheet(60, std::string(100, 'T'), std::string(100, 'P')), {0x80, 0x81}, 24, 24},
      // Byte 24 is the second byte of an "é": the title ends before it.
      {"UTF-8 titles", LongSheet(60, utf8Title, std::string(100, 'P')), {0x80, 0x81}, 23, 24},
      {"8-bit titles", LongSheet(60, latin1Title, std::string(100, 'P')), {0x80, 0x81}, 24, 24},
      // 120 tracks fit with titles and performers of 11 bytes: 121 packs each.
      {"shortest cut", LongSheet(120, std::string(20, 'T'), std::string(20, 'P')), {0x80, 0x81}, 11, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block block(BuildCdText(c.sheet));
    ASSERT_NE(block, nullptr);
    const std::vector<Pack> packs = Packs(block.get());
    EXPECT_LE(packs.size(), kCdTextMaxPacks);

    std::map<int, int> counts;
    for (const Pack& pack : packs) ++counts[pack[0]];
    std::vector<int> written;
    for (const auto& [type, count] : counts) {
      if (type != 0x8F) written.push_back(type);
    }
    EXPECT_EQ(written, c.packTypes);
    const Pack& size0 = packs[packs.size() - 3];
    for (int type = 0x80; type <= 0x87; ++type) EXPECT_EQ(size0[4 + 4 + type - 0x80], counts[type]) << type;
    EXPECT_EQ(packs[packs.size() - 2][4 + 6], counts[0x8E]);

    const auto cut = [](const char* text, std::size_t bytes) {
      const std::string whole(text);
      return bytes == 0 ? whole : whole.substr(0, bytes);
    };
    std::vector<std::string> titles = {cut(c.sheet.title, c.titleBytes)};
    std::vector<std::string> performers = {cut(c.sheet.performer, c.performerBytes)};
    for (const CueTrack& track : c.sheet.tracks) {
      titles.push_back(cut(track.title, c.titleBytes));
      performers.push_back(cut(track.performer[0] != '\0' ? track.performer : c.sheet.performer, c.performerBytes));
    }
    std::vector<std::string> readTitles = TextsOf(packs, 0x80);
    std::vector<std::string> readPerformers = TextsOf(packs, 0x81);
    readTitles.resize(titles.size());  // the padding of a group's last pack reads as empty texts
    readPerformers.resize(performers.size());
    EXPECT_EQ(readTitles, titles);
    EXPECT_EQ(readPerformers, performers);

    const int capped = ExpectTrackAndPositionBytes(packs);
    if (c.titleBytes > 16) {
      EXPECT_GT(capped, 0) << "packs that start over 15 characters into a cut text";
    }
  }
}

TEST(BuildCdText, NoneWhenTitlesAndPerformersCutShortestDoNotFit) {
  // 130 titles and performers of 11 bytes need (6 + 130 * 12) / 12 = 131 packs each.
  EXPECT_EQ(Block(BuildCdText(LongSheet(130, std::string(20, 'T'), std::string(20, 'P')))), nullptr);
}

}  // namespace
}  // namespace nimbrova
