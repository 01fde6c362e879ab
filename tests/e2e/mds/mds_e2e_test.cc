// Media descriptor images end to end: the test writes descriptors (.mds) and data files
// (.mdf) for a mixed-mode CD, a two-session CD and a DVD from ISO images that xorriso
// makes and audio that sox makes; the real nimbrovacmd mounts them on a real
// nimbrova-adapter, and every sector is read back, cooked and raw, and compared with the
// source, with the same disc described by a cue sheet, and with what mdf2iso extracts.
#include "disc_images.h"
#include "harness.h"

#include "descriptor/media_descriptor_test_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

using namespace testing_mds;

constexpr std::size_t kRaw = kRawSectorBytes;
// Between the lead-out of a session and the first track of the next: the lead-out
// (6750 sectors), the next lead-in (4500) and the first track's pregap (150).
constexpr std::uint32_t kSessionGap = 6750 + 4500 + 150;

std::string UserData(const std::string& raw, std::size_t stride) {
  std::string data;
  for (std::size_t at = 0; at + stride <= raw.size(); at += stride) data += raw.substr(at + 16, 2048);
  return data;
}

std::string Text(int lines, const std::string& word) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += word + " " + std::to_string(i) + "\n";
  return text;
}

class MediaDescriptorTest : public ReadBackFixture {
 protected:
  nlohmann::json Toc(int format, int drive = 0) const { return ReadToc(format, false, drive); }
  std::string Iso(const std::string& name, int lines) {
    EXPECT_TRUE(MakeIso(Full(name), {{"numbers.txt", Text(lines, name)}, {"readme.txt", name + "\n"}}));
    return ReadWholeFile(Full(name));
  }
  // Seconds of a stereo tone as 16-bit PCM, padded to whole sectors.
  std::string Tone(const std::string& name, const std::string& seconds, const std::string& frequency) {
    std::string pcm = CdAudioTone(Full(name), seconds, frequency);
    EXPECT_FALSE(pcm.empty()) << "sox failed";
    return pcm;
  }
  void WriteDescriptorFile(const std::string& name, const Descriptor& d) {
    const Written w = WriteDescriptor(d);
    Write(name, std::string(w.bytes.begin(), w.bytes.end()));
  }
};

// A data track of raw mode-1 sectors and two audio tracks: the TOC the adapter answers is
// that of the same file described by a cue sheet, every sector reads back raw as stored,
// the data track cooked is the ISO and what mdf2iso extracts, the audio tracks the PCM.
TEST_F(MediaDescriptorTest, MixedModeCdReadsBackAsItsSource) {
  const std::string iso = Iso("data.iso", 20000);
  const std::string data = Mode1Sectors(iso, 0);
  const std::string tone1 = Tone("tone1.raw", "2", "440");
  const std::string tone2 = Tone("tone2.raw", "3", "660");
  const std::uint32_t n1 = static_cast<std::uint32_t>(data.size() / kRaw);
  const std::uint32_t n2 = static_cast<std::uint32_t>(tone1.size() / kRaw);
  const std::uint32_t n3 = static_cast<std::uint32_t>(tone2.size() / kRaw);
  const std::string mdf = data + tone1 + tone2;
  Write("mixed.mdf", mdf);
  Descriptor d;
  d.sessions = {CdSession({TrackAt(1, kModeMode1, 0, kRaw, 0, {NarrowName("*.mdf")}),
                           TrackAt(2, kModeAudio, n1, kRaw, std::uint64_t{n1} * kRaw),
                           TrackAt(3, kModeAudio, n1 + n2, kRaw, std::uint64_t{n1 + n2} * kRaw)},
                          static_cast<std::int32_t>(n1 + n2 + n3))};
  WriteDescriptorFile("mixed.mds", d);
  Write("mixed.cue", "FILE \"mixed.mdf\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    INDEX 01 " + Msf(n1) + "\n  TRACK 03 AUDIO\n    INDEX 01 " +
                     Msf(n1 + n2) + "\n");
  Mount("mixed.mds", 1);
  Mount("mixed.cue", 2);

  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  EXPECT_EQ(info.at("imageKind"), kImageKindMediaDescriptor);
  EXPECT_EQ(info.at("sectorCount"), n1 + n2 + n3);
  for (const int format : {0, 1}) {
    SCOPED_TRACE("TOC format " + std::to_string(format));
    const nlohmann::json ours = Toc(format, 0);
    ASSERT_TRUE(ours.is_object());
    EXPECT_EQ(ours, Toc(format, 1));
  }
  EXPECT_EQ(Toc(0).at("tracks").size(), 4u);  // three tracks and the lead-out

  const std::string raw = Read({"--raw"});
  EXPECT_TRUE(raw == mdf) << FirstDifference(raw, mdf);
  const std::string track1 = Read({"--track", "1"});
  EXPECT_TRUE(track1 == iso) << FirstDifference(track1, iso);
  EXPECT_EQ(Read({"--track", "1", "--raw"}), data);
  EXPECT_TRUE(Read({"--track", "2", "--raw"}) == tone1);
  EXPECT_TRUE(Read({"--track", "3", "--raw"}) == tone2);

  Tool({"mdf2iso", Full("mixed.mdf"), Full("mdf2iso.iso")});
  // mdf2iso takes the user data of every sector of the file, the audio's too.
  const std::string extracted = ReadWholeFile(Full("mdf2iso.iso"));
  ASSERT_GE(extracted.size(), iso.size());
  EXPECT_TRUE(extracted.substr(0, iso.size()) == track1) << FirstDifference(extracted.substr(0, iso.size()), track1);

  // The data file named by the user is mounted through its descriptor.
  RunNimbrovacmd(root_, {"-u:1"});
  Mount("mixed.mdf", 1);
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  EXPECT_EQ(info.at("imageKind"), kImageKindMediaDescriptor);
}

// Two sessions of one data track each, the second stored with its sub-channel (2448
// bytes a sector): the TOC has both sessions, the sectors between them are a gap, and
// each session reads back as stored, its user data as its ISO.
TEST_F(MediaDescriptorTest, TwoSessionCdReadsBackAsItsSource) {
  const std::string isoA = Iso("first.iso", 5000);
  const std::string isoB = Iso("second.iso", 8000);
  const std::uint32_t sectorsA = static_cast<std::uint32_t>(isoA.size() / 2048);
  const std::uint32_t startB = sectorsA + kSessionGap;
  const std::uint32_t sectorsB = static_cast<std::uint32_t>(isoB.size() / 2048);
  const std::string rawA = Mode1Sectors(isoA, 0);
  const std::string rawB = Mode1Sectors(isoB, startB);
  std::string storedB;  // each sector with 96 sub-channel bytes of its own
  for (std::uint32_t i = 0; i < sectorsB; ++i) {
    storedB += rawB.substr(std::size_t{i} * kRaw, kRaw);
    for (int k = 0; k < 96; ++k) storedB += static_cast<char>((i * 13 + k) & 0x3F);
  }
  Write("multi.mdf", rawA + storedB);
  Descriptor d;
  d.sessions = {CdSession({TrackAt(1, kModeMode1, 0, kRaw, 0, {WideName(u"multi.mdf")})},
                          static_cast<std::int32_t>(sectorsA)),
                CdSession({TrackAt(2, kModeMode1, startB, 2448, rawA.size())},
                          static_cast<std::int32_t>(startB + sectorsB))};
  WriteDescriptorFile("multi.mds", d);
  Mount("multi.mds");

  const nlohmann::json sessions = Toc(1);
  EXPECT_EQ(sessions.at("firstSession"), 1);
  EXPECT_EQ(sessions.at("lastSession"), 2);
  ASSERT_EQ(sessions.at("tracks").size(), 1u);
  EXPECT_EQ(sessions.at("tracks").at(0).at("track"), 2);
  EXPECT_EQ(sessions.at("tracks").at(0).at("lba"), startB);
  const nlohmann::json tracks = Toc(0).at("tracks");
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks.at(0).at("lba"), 0);
  EXPECT_EQ(tracks.at(1).at("lba"), startB);
  EXPECT_EQ(tracks.at(2).at("track"), 0xAA);
  EXPECT_EQ(tracks.at(2).at("lba"), startB + sectorsB);

  // The reader's track 1 runs on to track 2; the session's own sectors end at its lead-out.
  const std::vector<std::string> sessionA = {"--lba", "0", "--count", std::to_string(sectorsA)};
  EXPECT_TRUE(Read(sessionA) == isoA);
  std::vector<std::string> rawSessionA = sessionA;
  rawSessionA.push_back("--raw");
  EXPECT_TRUE(Read(rawSessionA) == rawA);
  EXPECT_TRUE(Read({"--track", "2"}) == isoB);
  const std::string withSubchannel = Read({"--track", "2", "--raw", "--subchannel"});
  EXPECT_TRUE(withSubchannel == storedB) << FirstDifference(withSubchannel, storedB);
  EXPECT_EQ(UserData(withSubchannel, 2448), isoB);
  // A sector of the gap is generated: a mode-1 sector of zero user data.
  EXPECT_EQ(Read({"--lba", std::to_string(sectorsA + 100), "--count", "1"}), std::string(2048, '\0'));
}

// A DVD: one track of 2048-byte sectors, no full TOC; it reads back as the ISO.
TEST_F(MediaDescriptorTest, DvdReadsBackAsItsIso) {
  const std::string iso = Iso("dvd.iso", 30000);
  Write("dvd.mdf", iso);
  Descriptor d;
  d.medium = 0x10;  // DVD-ROM
  d.sessions = {Session{static_cast<std::int32_t>(iso.size() / 2048),
                        {TrackAt(1, kModeMode1Cooked, 0, 2048, 0, {NarrowName("*.mdf")})}}};
  WriteDescriptorFile("dvd.mds", d);
  Mount("dvd.mds");
  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  EXPECT_EQ(info.at("mediaType"), kMediaTypeDvd);
  EXPECT_EQ(info.at("sectorCount"), iso.size() / 2048);
  const std::string back = Read({});
  EXPECT_TRUE(back == iso) << FirstDifference(back, iso);
  const nlohmann::json toc = Toc(0);
  ASSERT_EQ(toc.at("tracks").size(), 2u);
  EXPECT_EQ(toc.at("tracks").at(1).at("lba"), iso.size() / 2048);
  const RunResult fullToc =
      RunProgram({AdapterPath(), "toc", "--drive", "0", "--format", "2", "--root", root_.path()}, root_.path());
  EXPECT_EQ(fullToc.exitCode, 2);  // a DVD has no full TOC
}

// A broken descriptor is refused with its reason, and nothing is mounted.
TEST_F(MediaDescriptorTest, BrokenDescriptorIsRefused) {
  Write("broken.mdf", std::string(100 * kRaw, '\0'));
  Descriptor d;
  d.sessions = {CdSession({TrackAt(1, kModeMode1, 0, kRaw, 0, {NarrowName("*.mdf")})}, 200)};
  WriteDescriptorFile("broken.mds", d);
  const RunResult result = RunNimbrovacmd(root_, {"-m:1", "broken.mds"});
  EXPECT_EQ(result.out, "Mount " + Full("broken.mds") + " to drive 1 failed\n");
  EXPECT_NE(result.err.find("Sectors 0 to 199 lie past the end of the data file, which holds 235200 bytes"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(RunAdapterInfo(root_, 0).exitCode, 2);
}

}  // namespace
}  // namespace nimbrova::e2e
