// CloneCD sets written at test time, mounted through nimbrovacmd and read back through
// the adapter: the TOC beside the same disc as a cue sheet, the sectors cooked and raw,
// the sub-channel beside the .sub file, a scrambled image beside the plain one, and the
// data track beside what ccd2iso extracts from the .img.
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

constexpr std::size_t kRaw = kRawSectorBytes;
constexpr std::size_t kSub = kSubchannelBytes;
constexpr std::uint32_t kPregap = 150;

// Raw P-W from the channels one after another, and back (the .sub layout).
std::string Interleave(const std::string& linear) {
  std::string raw(linear.size(), '\0');
  for (std::size_t base = 0; base < linear.size(); base += kSub) {
    for (std::size_t i = 0; i < kSub; ++i) {
      unsigned byte = 0;
      for (unsigned channel = 0; channel < 8; ++channel) {
        const unsigned bit = (static_cast<unsigned char>(linear[base + channel * 12 + i / 8]) >> (7 - i % 8)) & 1;
        byte |= bit << (7 - channel);
      }
      raw[base + i] = static_cast<char>(byte);
    }
  }
  return raw;
}
std::string Deinterleave(const std::string& raw) {
  std::string linear(raw.size(), '\0');
  for (std::size_t base = 0; base < raw.size(); base += kSub) {
    for (std::size_t i = 0; i < kSub; ++i) {
      for (unsigned channel = 0; channel < 8; ++channel) {
        const unsigned bit = (static_cast<unsigned char>(raw[base + i]) >> (7 - channel)) & 1;
        linear[base + channel * 12 + i / 8] = static_cast<char>(linear[base + channel * 12 + i / 8] | bit << (7 - i % 8));
      }
    }
  }
  return linear;
}

class CloneCdTest : public ReadBackFixture {
 protected:
  // A mixed-mode CD: track 1 the ISO's sectors as raw mode 1 and a postgap of 150
  // mode-1 sectors, track 2 three seconds of a sox tone. Writes mixed.img, mixed.ccd
  // (version 3) and the same disc as mixed.bin/mixed.cue.
  void MakeMixedDisc() {
    std::string numbers;
    for (int i = 1; i <= 30000; ++i) numbers += std::to_string(i) + "\n";
    ASSERT_TRUE(MakeIso(Full("data.iso"), {{"numbers.txt", numbers}, {"readme.txt", "read me\n"}}));
    iso_ = ReadWholeFile(Full("data.iso"));
    isoSectors_ = static_cast<std::uint32_t>(iso_.size() / 2048);
    data_ = Mode1Sectors(iso_ + std::string(kPregap * 2048, '\0'), 0);
    const std::string audio = CdAudioTone(Full("tone.raw"), "3", "440");
    ASSERT_FALSE(audio.empty());
    image_ = data_ + audio;
    audioStart_ = isoSectors_ + kPregap;
    leadOut_ = static_cast<std::uint32_t>(image_.size() / kRaw);
    Write("mixed.img", image_);
    Write("mixed.bin", image_);
    Write("mixed.ccd", MixedControl(3, ""));
    Write("mixed.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                       "  TRACK 02 AUDIO\n    INDEX 00 " + Msf(isoSectors_) + "\n    INDEX 01 " +
                       Msf(audioStart_) + "\n");
  }
  std::string MixedControl(int version, const std::string& disc) const {
    return ControlFile(version, 1,
                       {{1, 0xA0, 1, 4, 1}, {1, 0xA1, 1, 0, 2}, {1, 0xA2, 1, 0, leadOut_}, {1, 1, 1, 4, 0},
                        {1, 2, 1, 0, audioStart_}},
                       disc + "[TRACK 1]\nMODE=1\n[TRACK 2]\nMODE=0\n");
  }
  nlohmann::json Toc(int drive, int format) const { return ReadToc(format, false, drive); }

  std::string iso_;
  std::string data_;
  std::string image_;
  std::uint32_t isoSectors_ = 0;
  std::uint32_t audioStart_ = 0;
  std::uint32_t leadOut_ = 0;
};

// The CloneCD set and the cue sheet of the same disc: one TOC, the same sectors cooked
// and raw; the raw sectors are the .img.
TEST_F(CloneCdTest, MixedModeDiscReadsAsItsCueSheet) {
  MakeMixedDisc();
  Mount("mixed.ccd", 1);
  Mount("mixed.cue", 2);
  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  EXPECT_EQ(info.at("imageKind"), 3);
  EXPECT_EQ(info.at("sectorCount"), leadOut_);
  for (const int format : {0, 1}) {
    SCOPED_TRACE(format);
    const nlohmann::json ours = Toc(0, format);
    ASSERT_TRUE(ours.is_object());
    EXPECT_EQ(ours, Toc(1, format));
  }
  const std::string cooked = Read({}, 0);
  EXPECT_TRUE(cooked == Read({}, 1)) << FirstDifference(cooked, Read({}, 1));
  EXPECT_TRUE(Read({"--track", "1"}, 0).substr(0, iso_.size()) == iso_);
  const std::string raw = Read({"--raw"}, 0);
  EXPECT_TRUE(raw == image_) << FirstDifference(raw, image_);
}

// The sub-channel comes from the .sub file: here the cue sheet's generated sub-channel
// stored channel by channel, with a pattern in R that only the file has.
TEST_F(CloneCdTest, SubchannelReadsAsTheSubFile) {
  MakeMixedDisc();
  Mount("mixed.cue", 2);
  const std::string generated = Read({"--raw", "--subchannel"}, 1);
  ASSERT_EQ(generated.size(), std::size_t{leadOut_} * (kRaw + kSub));
  std::string sub;
  for (std::uint32_t lba = 0; lba < leadOut_; ++lba) sub += Deinterleave(generated.substr(lba * (kRaw + kSub) + kRaw, kSub));
  for (std::size_t at = 0; at < sub.size(); at += kSub) {
    for (std::size_t i = 24; i < 36; ++i) sub[at + i] = static_cast<char>(0x5A ^ (at / kSub));
  }
  Write("mixed.sub", sub);
  Mount("mixed.ccd", 1);
  const std::string ours = Read({"--raw", "--subchannel"}, 0);
  ASSERT_EQ(ours.size(), generated.size());
  const std::string expected = Interleave(sub);
  for (std::uint32_t lba = 0; lba < leadOut_; ++lba) {
    const std::string sector = ours.substr(lba * (kRaw + kSub), kRaw + kSub);
    ASSERT_EQ(sector.substr(0, kRaw), image_.substr(lba * kRaw, kRaw)) << lba;
    ASSERT_EQ(sector.substr(kRaw), expected.substr(lba * kSub, kSub)) << lba;
  }
}

// Version 1 with DataTracksScrambled=1: the data sectors stored scrambled read back as
// the plain disc, the audio track as stored.
TEST_F(CloneCdTest, ScrambledImageReadsAsThePlainOne) {
  MakeMixedDisc();
  std::string scrambled = image_;
  for (std::uint32_t lba = 0; lba < audioStart_; ++lba) Scramble(scrambled.data() + lba * kRaw);
  Write("scrambled.img", scrambled);
  Write("scrambled.ccd", MixedControl(1, "DataTracksScrambled=1\n"));
  Mount("scrambled.ccd", 1);
  Mount("mixed.ccd", 2);
  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  EXPECT_EQ(info.at("dataScrambled"), 1);
  const std::string raw = Read({"--raw"}, 0);
  EXPECT_TRUE(raw == image_) << FirstDifference(raw, image_);
  const std::string cooked = Read({}, 0);
  const std::string plain = Read({}, 1);
  EXPECT_TRUE(cooked == plain) << FirstDifference(cooked, plain);
}

// ccd2iso extracts the user data of the .img's data sectors: the data track read through
// the adapter.
TEST_F(CloneCdTest, DataTrackIsWhatCcd2isoExtracts) {
  MakeMixedDisc();
  Write("data-only.img", data_);
  Write("data-only.ccd", ControlFile(3, 1,
                                     {{1, 0xA0, 1, 4, 1}, {1, 0xA1, 1, 4, 1},
                                      {1, 0xA2, 1, 4, static_cast<std::uint32_t>(data_.size() / kRaw)},
                                      {1, 1, 1, 4, 0}}));
  Mount("data-only.ccd", 1);
  Tool({"ccd2iso", Full("data-only.img"), Full("extracted.iso")});
  const std::string extracted = ReadWholeFile(Full("extracted.iso"));
  ASSERT_FALSE(extracted.empty());
  const std::string track = Read({"--track", "1"}, 0);
  EXPECT_TRUE(track == extracted) << FirstDifference(track, extracted);
  EXPECT_TRUE(extracted.substr(0, iso_.size()) == iso_);
}

// Two sessions of one data track each, a lead-out and lead-in apart on the disc and back
// to back in the .img: the TOC names both, each track reads as its ISO, and the sectors
// between the sessions are not stored.
TEST_F(CloneCdTest, TwoSessionDiscReadsEachSession) {
  ASSERT_TRUE(MakeIso(Full("one.iso"), {{"one.txt", std::string(100000, '1')}}));
  ASSERT_TRUE(MakeIso(Full("two.iso"), {{"two.txt", std::string(200000, '2')}}));
  const std::string one = ReadWholeFile(Full("one.iso"));
  const std::string two = ReadWholeFile(Full("two.iso"));
  const auto end1 = static_cast<std::uint32_t>(one.size() / 2048);
  const std::uint32_t start2 = end1 + 6750 + 4500 + kPregap;
  const auto end2 = static_cast<std::uint32_t>(start2 + two.size() / 2048);
  Write("multi.img", Mode1Sectors(one, 0) + Mode1Sectors(two, start2));
  Write("multi.ccd", ControlFile(2, 2,
                                 {{1, 0xA0, 1, 4, 1}, {1, 0xA1, 1, 4, 1}, {1, 0xA2, 1, 4, end1}, {1, 1, 1, 4, 0},
                                  {1, 0xB0, 5, 4, 0}, {1, 0xC0, 5, 4, 95}, {2, 0xA0, 1, 4, 2},
                                  {2, 0xA1, 1, 4, 2}, {2, 0xA2, 1, 4, end2}, {2, 2, 1, 4, start2}}));
  Mount("multi.ccd", 1);
  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  EXPECT_EQ(info.at("sessionCount"), 2);
  EXPECT_EQ(info.at("sectorCount"), end2);
  const nlohmann::json sessions = Toc(0, 1);
  EXPECT_EQ(sessions.at("lastSession"), 2) << sessions.dump();
  const nlohmann::json toc = Toc(0, 0);
  ASSERT_EQ(toc.at("tracks").size(), 3u) << toc.dump();
  EXPECT_EQ(toc.at("tracks").at(1).at("lba"), start2);
  EXPECT_EQ(toc.at("tracks").at(2).at("lba"), end2);  // the lead-out
  // Track 1 runs to track 2: its session, then the gap, which reads as zeros.
  const std::string track1 = Read({"--track", "1"});
  ASSERT_EQ(track1.size(), std::size_t{start2} * 2048);
  EXPECT_TRUE(track1.substr(0, one.size()) == one);
  EXPECT_EQ(track1.find_first_not_of('\0', one.size()), std::string::npos);
  EXPECT_TRUE(Read({"--track", "2"}) == two);
  const std::string raw = Read({"--lba", std::to_string(start2), "--count", "2", "--raw"});
  EXPECT_EQ(raw, Mode1Sectors(two.substr(0, 2 * 2048), start2));
}

}  // namespace
}  // namespace nimbrova::e2e
