// NRG images end to end: mounted with the real nimbrovacmd on a real nimbrova-adapter and
// read back through its reader, compared with what libcdio's cd-info and cd-read and
// nrg2iso make of the same files: the fixtures (a disc-at-once audio CD with CD-TEXT
// behind the new footer, a track-at-once Video CD behind the old one) and an image of an
// ISO that the test lays out as disc-at-once writers do.
#include "harness.h"

#include "common/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nimbrova::e2e {
namespace {

class NrgTest : public ReadBackFixture {
 protected:
  // Copies a fixture into the scratch folder and mounts it on drive 1.
  void MountFixture(const std::string& name) {
    Write(name, ReadWholeFile(FixturesDir() + "/nrg/" + name));
    Mount(name);
  }
  // The mounted disc's TOC agrees with cd-info's reading of the image: track numbers,
  // starts, data or audio, and the lead-out.
  void ExpectTocOfCdInfo(const std::string& name) {
    const std::map<int, CdInfoTrack> theirs =
        CdInfoTracks(Tool({"cd-info", "--no-device-info", "--nrg-file", Full(name)}).out);
    ASSERT_GE(theirs.size(), 2u);
    const nlohmann::json toc = ReadToc(0);
    ASSERT_TRUE(toc.is_object());
    ASSERT_EQ(toc.at("tracks").size(), theirs.size());
    for (const nlohmann::json& track : toc.at("tracks")) {
      const int number = track.at("track").get<int>();
      SCOPED_TRACE(testing::Message() << "track " << number);
      ASSERT_EQ(theirs.count(number), 1u);
      EXPECT_EQ(track.at("lba").get<std::int64_t>(), theirs.at(number).lsn);
      if (number != 170) {
        EXPECT_EQ((track.at("control").get<int>() & 4) != 0, theirs.at(number).data);
      }
    }
  }
  // cd-read's sectors of the image in one of its modes.
  std::string CdRead(const std::string& name, const std::string& mode, std::uint32_t lba, std::uint32_t count) {
    Tool({"cd-read", "--nrg-file", Full(name), "--mode", mode, "--start", std::to_string(lba), "--number",
          std::to_string(count), "--output-file", Full("cd-read.out")});
    return ReadWholeFile(Full("cd-read.out"));
  }
};

// The audio CD: its TOC is cd-info's, its CD-TEXT the image's packs, and its two tracks'
// PCM what cd-read reads from the image.
TEST_F(NrgTest, AudioCdAgreesWithCdInfoAndCdRead) {
  MountFixture("libcdio__p1.nrg");
  ExpectTocOfCdInfo("libcdio__p1.nrg");
  // The CD-TEXT packs carry the disc's title and performer as cd-info shows them.
  const std::string cdInfo = Tool({"cd-info", "--no-device-info", "--nrg-file", Full("libcdio__p1.nrg")}).out;
  const nlohmann::json cdText = ReadToc(5);
  ASSERT_TRUE(cdText.is_object()) << cdText.dump();
  std::map<int, std::string> texts;  // pack type -> its text bytes in order
  for (const nlohmann::json& pack : cdText.at("packs")) {
    const std::string hex = pack.get<std::string>();
    const int type = std::stoi(hex.substr(0, 2), nullptr, 16);
    for (std::size_t i = 4; i < 16; ++i) texts[type] += static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  for (const auto& [type, field] : {std::pair<int, std::string>{0x80, "TITLE: "}, {0x81, "PERFORMER: "}}) {
    const std::size_t at = cdInfo.find(field);
    ASSERT_NE(at, std::string::npos) << cdInfo;
    const std::string value = cdInfo.substr(at + field.size(), cdInfo.find('\n', at) - at - field.size());
    EXPECT_EQ(texts[type].substr(0, value.size()), value);
  }
  const std::string pcm = Read({"--lba", "150", "--count", "152"});
  const std::string expected = CdRead("libcdio__p1.nrg", "audio", 150, 152);
  ASSERT_EQ(expected.size(), 152u * 2352);
  EXPECT_TRUE(pcm == expected) << FirstDifference(pcm, expected);
}

// The Video CD: five mode-2 tracks 150 sectors apart. The user data of track 1's form-1
// sectors (the ISO 9660 volume and the Video CD's own files) and the form-2 sectors
// after them and in track 2 are what cd-read reads.
TEST_F(NrgTest, TrackAtOnceVideoCdAgreesWithCdInfoAndCdRead) {
  const std::string name = "libcdio__videocd.nrg";
  MountFixture(name);
  ExpectTocOfCdInfo(name);
  const std::string userData = Read({"--lba", "0", "--count", "225"});
  const std::string expected = CdRead(name, "m2f1", 0, 225);
  EXPECT_TRUE(userData == expected) << FirstDifference(userData, expected);
  EXPECT_EQ(userData.substr(16 * 2048 + 1, 5), "CD001");
  // Sector 225 is form 2: no 2048 user bytes, as on a drive.
  EXPECT_NE(RunRead({"--lba", "225", "--count", "1"}).err.find("illegal mode"), std::string::npos);

  // cd-read's form-2 mode gives the 2324 bytes after the header of each sector.
  for (const auto& [lba, count] : {std::pair<std::uint32_t, std::uint32_t>{225, 451}, {826, 75}}) {
    const std::string raw = Read({"--lba", std::to_string(lba), "--count", std::to_string(count), "--raw"});
    const std::string form2 = CdRead(name, "m2f2", lba, count);
    ASSERT_EQ(raw.size(), count * 2352u);
    ASSERT_EQ(form2.size(), count * 2324u);
    for (std::size_t k = 0; k < count; ++k) {
      ASSERT_EQ(raw.substr(k * 2352 + 16, 2324), form2.substr(k * 2324, 2324)) << "sector " << lba + k;
    }
  }
}

// The disc-at-once layout of a data CD: 150 sectors of pregap stored before the ISO's
// sectors, then the chunks (CUEX, DAOX, SINF, MTYP, END!) and the new footer.
std::string DiscAtOnceImageOfIso(const std::string& iso) {
  const std::uint32_t sectors = static_cast<std::uint32_t>(iso.size() / 2048);
  const std::uint64_t pregapBytes = 150 * 2048;
  std::string chunks;
  auto put32 = [&](std::uint32_t v) {
    std::uint8_t b[4];
    StoreBE32(b, v);
    chunks.append(reinterpret_cast<const char*>(b), 4);
  };
  auto put64 = [&](std::uint64_t v) {
    put32(static_cast<std::uint32_t>(v >> 32));
    put32(static_cast<std::uint32_t>(v));
  };
  auto cue = [&](char track, char index, std::int32_t lba) {
    chunks += std::string{'\x41', track, index, '\0'};
    put32(static_cast<std::uint32_t>(lba));
  };
  chunks += "CUEX";
  put32(4 * 8);
  cue(0, 0, -150);
  cue(1, 0, -150);
  cue(1, 1, 0);
  cue('\xAA', 1, static_cast<std::int32_t>(sectors));
  chunks += "DAOX";
  put32(22 + 42);
  chunks += std::string(22 + 12, '\0');
  chunks += std::string("\x08\x00\x00\x00\x00\x00", 6);  // 2048 bytes, mode 0 (mode 1), index 0 at
  put64(0);
  put64(pregapBytes);  // index 1
  put64(pregapBytes + iso.size());  // end
  chunks += "SINF";
  put32(4);
  put32(1);
  chunks += "MTYP";
  put32(4);
  put32(1);
  chunks += "END!";
  put32(0);
  chunks += "NER5";
  put64(pregapBytes + iso.size());
  return std::string(pregapBytes, '\0') + iso + chunks;
}

// nrg2iso takes the ISO from behind the stored pregap: the mounted disc reads back as that
// ISO, and cd-info places its one data track where the TOC does.
TEST_F(NrgTest, DiscAtOnceIsoReadsBackAsNrg2isoExtractsIt) {
  std::string numbers;
  for (int i = 1; i <= 20000; ++i) numbers += std::to_string(i) + "\n";
  ASSERT_TRUE(MakeIso(Full("disc.iso"), {{"numbers.txt", numbers}, {"readme.txt", "read me\n"}}));
  const std::string iso = ReadWholeFile(Full("disc.iso"));
  Write("disc.nrg", DiscAtOnceImageOfIso(iso));
  Mount("disc.nrg");
  ExpectTocOfCdInfo("disc.nrg");

  Tool({"nrg2iso", Full("disc.nrg"), Full("extracted.iso")});
  // nrg2iso copies everything behind the pregap, the chunks at the end included.
  const std::string extracted = ReadWholeFile(Full("extracted.iso")).substr(0, iso.size());
  const std::string back = Read({});
  EXPECT_TRUE(back == extracted) << FirstDifference(back, extracted);
  EXPECT_TRUE(back == iso);
  const std::string raw = Read({"--lba", "16", "--count", "1", "--raw"});
  EXPECT_EQ(raw.substr(16, 2048), iso.substr(16 * 2048, 2048));
}

}  // namespace
}  // namespace nimbrova::e2e
