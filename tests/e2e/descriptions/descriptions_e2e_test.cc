// The same disc as a cue sheet (.cue/.bin), a CloneCD set (.ccd/.img, and a second .img
// with its data sectors scrambled) and a media descriptor (.mds/.mdf), all over one file of
// stored sectors: each is mounted through nimbrovacmd and read back through the adapter's
// reader, and all of them answer the same TOC (formats 0, 1 and 2) and the same bytes, the
// data tracks cooked and the whole disc raw; the stored sectors read back as written.
//
// The CloneCD and media descriptor files carry the full TOC the cue loader builds for the
// sheet (A0 to A2 with control 4, B0 and C0 at the start of the second session), so that
// the full TOC can be compared as well.
#include "disc_images.h"
#include "harness.h"

#include "descriptor/media_descriptor_test_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

using namespace testing_mds;

constexpr std::size_t kRaw = kRawSectorBytes;
// Between the lead-out of a session and the first track of the next: the lead-out (6750
// sectors), the next lead-in (4500) and the first track's pregap (150).
constexpr std::uint32_t kSessionGap = 6750 + 4500 + 150;

std::uint32_t Sectors(const std::string& bytes) { return static_cast<std::uint32_t>(bytes.size() / kRaw); }

// One disc and its three descriptions.
struct SameDisc {
  std::string stored;  // the sectors the three data files hold, back to back
  std::uint32_t leadOut = 0;
  // Sectors of the disc that stored sectors lie at: [first, end) and the first stored sector.
  struct Run {
    std::uint32_t first, end, storedAt;
  };
  std::vector<Run> runs;
  std::map<int, std::string> isos;  // a data track and the ISO its cooked sectors begin with
  std::vector<Run> dataRuns;        // the stored data sectors (scrambled in the scrambled set)
  std::string cue;                  // the sheet over NAME.bin
  std::vector<TocPoint> toc;        // the full TOC, for the control file
  int sessions = 1;
  std::string trackModes;           // the [TRACK n] sections of a version-3 control file
  Descriptor descriptor;            // the media descriptor over NAME.mdf
};

// What one description reads back as.
struct ReadBack {
  nlohmann::json toc[3];
  std::map<int, std::string> cooked;  // each data track
  std::string raw;                    // the whole disc
};

// A media descriptor track block of an ADR-5 point (B0, C0), as the cue loader builds it.
Track Mode5Point(std::uint8_t point, nimbrova::Msf msf, std::uint8_t zero, nimbrova::Msf pmsf) {
  Track t;
  t.adrControl = 0x50;
  t.point = point;
  t.msf = msf;
  t.zero = zero;
  t.pmsf = pmsf;
  return t;
}

// A0, A1 and A2 with control 4, as the cue loader builds them whatever the tracks, and the
// disc type in A0's PSEC (0x20, CD-ROM XA, for the sessions after the first).
Session DataLeadIn(Session s, std::uint8_t discType = 0) {
  for (Track& t : s.tracks) {
    if (t.point >= 0xA0 && t.point <= 0xA2) t.adrControl = 0x14;
    if (t.point == 0xA0) t.pmsf.second = discType;
  }
  return s;
}

// A full TOC without its bytes and without one field of every descriptor (none for an
// empty name): what two descriptions are compared by where one of them documents that
// field otherwise.
nlohmann::json Comparable(nlohmann::json toc, const std::string& field) {
  toc.erase("hex");
  if (!field.empty() && toc.contains("descriptors")) {
    for (nlohmann::json& d : toc.at("descriptors")) d[field] = 0;
  }
  return toc;
}

class SameDiscTest : public ReadBackFixture {
 protected:
  std::string Iso(const std::string& name, int lines) {
    std::string numbers;
    for (int i = 1; i <= lines; ++i) numbers += name + " " + std::to_string(i) + "\n";
    EXPECT_TRUE(MakeIso(Full(name), {{"numbers.txt", numbers}, {"readme.txt", name + "\n"}}));
    return ReadWholeFile(Full(name));
  }
  std::string Tone(const std::string& name, const char* seconds, const char* frequency) {
    std::string pcm = CdAudioTone(Full(name), seconds, frequency);
    EXPECT_FALSE(pcm.empty()) << "sox failed";
    return pcm;
  }

  // Writes NAME.cue/.bin, NAME.ccd/.img (version 3), NAME-scrambled.ccd/.img (version 1,
  // DataTracksScrambled=1) and NAME.mds/.mdf.
  void WriteDescriptions(const std::string& name, const SameDisc& disc) {
    Write(name + ".bin", disc.stored);
    Write(name + ".cue", disc.cue);
    Write(name + ".img", disc.stored);
    Write(name + ".ccd", ControlFile(3, disc.sessions, disc.toc, disc.trackModes));
    std::string scrambled = disc.stored;
    for (const SameDisc::Run& r : disc.dataRuns) {
      for (std::uint32_t i = r.storedAt; i < r.storedAt + (r.end - r.first); ++i) Scramble(scrambled.data() + i * kRaw);
    }
    Write(name + "-scrambled.img", scrambled);
    Write(name + "-scrambled.ccd", ControlFile(1, disc.sessions, disc.toc, "DataTracksScrambled=1\n"));
    Write(name + ".mdf", disc.stored);
    const Written mds = WriteDescriptor(disc.descriptor);
    Write(name + ".mds", std::string(mds.bytes.begin(), mds.bytes.end()));
  }

  ReadBack ReadBackOf(const std::string& image, const SameDisc& disc) {
    RunNimbrovacmd(root_, {"-u:1"});
    Mount(image, 1);
    ReadBack back;
    for (const int format : {0, 1, 2}) back.toc[format] = ReadToc(format);
    for (const auto& [track, iso] : disc.isos) back.cooked[track] = Read({"--track", std::to_string(track)});
    back.raw = Read({"--raw"});
    return back;
  }

  // Every description of the disc reads back as the cue sheet does, and that as the source.
  void ExpectOneDisc(const std::string& name, const SameDisc& disc) {
    WriteDescriptions(name, disc);
    const ReadBack cue = ReadBackOf(name + ".cue", disc);
    ASSERT_EQ(cue.raw.size(), std::size_t{disc.leadOut} * kRaw) << cue.toc[0].dump();
    for (const SameDisc::Run& r : disc.runs) {
      const std::string source = disc.stored.substr(std::size_t{r.storedAt} * kRaw, std::size_t{r.end - r.first} * kRaw);
      const std::string back = cue.raw.substr(std::size_t{r.first} * kRaw, source.size());
      EXPECT_TRUE(back == source) << "sectors " << r.first << " on: " << FirstDifference(back, source);
    }
    for (const auto& [track, iso] : disc.isos) {
      EXPECT_TRUE(cue.cooked.at(track).substr(0, iso.size()) == iso) << "track " << track;
    }
    // The full TOC of a version-3 control file carries each track's sector mode in TNO
    // (docs/formats/clonecd.md); a media descriptor of a CD keeps no ZERO, so its B0 does
    // not count the mode-5 pointers (docs/formats/media-descriptor.md).
    const struct {
      std::string image;
      const char* fieldOtherwise;
    } descriptions[] = {{name + ".ccd", "tno"}, {name + "-scrambled.ccd", ""}, {name + ".mds", "zero"}};
    for (const auto& [image, fieldOtherwise] : descriptions) {
      SCOPED_TRACE(image);
      const ReadBack other = ReadBackOf(image, disc);
      for (const int format : {0, 1}) {
        EXPECT_EQ(nlohmann::json::diff(cue.toc[format], other.toc[format]), nlohmann::json::array())
            << "TOC format " << format << " beside the cue sheet's";
      }
      EXPECT_EQ(nlohmann::json::diff(Comparable(cue.toc[2], fieldOtherwise), Comparable(other.toc[2], fieldOtherwise)),
                nlohmann::json::array())
          << "full TOC beside the cue sheet's";
      for (const auto& [track, cooked] : cue.cooked) {
        EXPECT_TRUE(other.cooked.at(track) == cooked)
            << "track " << track << " cooked: " << FirstDifference(other.cooked.at(track), cooked);
      }
      EXPECT_TRUE(other.raw == cue.raw) << "raw: " << FirstDifference(other.raw, cue.raw);
    }
  }
};

// A data track (an ISO as raw mode-1 sectors, and 150 mode-1 sectors of zeros: the stored
// pregap of track 2, INDEX 00 in the sheet) and two audio tracks of different tones.
TEST_F(SameDiscTest, MixedModeCd) {
  SameDisc disc;
  const std::string iso = Iso("data.iso", 20000);
  const std::uint32_t isoSectors = static_cast<std::uint32_t>(iso.size() / 2048);
  const std::string data = Mode1Sectors(iso + std::string(150 * 2048, '\0'), 0);
  const std::string tone2 = Tone("tone2.raw", "2", "440");
  const std::string tone3 = Tone("tone3.raw", "3", "660");
  const std::uint32_t t2 = Sectors(data), t3 = t2 + Sectors(tone2);
  disc.stored = data + tone2 + tone3;
  disc.leadOut = Sectors(disc.stored);
  disc.runs = {{0, disc.leadOut, 0}};
  disc.dataRuns = {{0, t2, 0}};
  disc.isos = {{1, iso}};
  disc.cue = "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    INDEX 00 " + Msf(isoSectors) + "\n    INDEX 01 " + Msf(t2) + "\n"
             "  TRACK 03 AUDIO\n    INDEX 01 " + Msf(t3) + "\n";
  disc.toc = {{1, 0xA0, 1, 4, 1}, {1, 0xA1, 1, 4, 3}, {1, 0xA2, 1, 4, disc.leadOut},
              {1, 1, 1, 4, 0},    {1, 2, 1, 0, t2},   {1, 3, 1, 0, t3}};
  disc.trackModes = "[TRACK 1]\nMODE=1\n[TRACK 2]\nMODE=0\n[TRACK 3]\nMODE=0\n";
  disc.descriptor.sessions = {DataLeadIn(CdSession({TrackAt(1, kModeMode1, 0, kRaw, 0, {NarrowName("*.mdf")}),
                                                    TrackAt(2, kModeAudio, t2, kRaw, std::uint64_t{t2} * kRaw),
                                                    TrackAt(3, kModeAudio, t3, kRaw, std::uint64_t{t3} * kRaw)},
                                                   static_cast<std::int32_t>(disc.leadOut)))};
  ExpectOneDisc("mixed", disc);
}

// An enhanced CD: a session of two audio tracks, then a session of one data track a
// lead-out, lead-in and pregap further on; the stored sectors run on without the gap (the
// sheet's PREGAP, the sessions of the control file and of the descriptor).
TEST_F(SameDiscTest, AudioSessionThenDataSession) {
  SameDisc disc;
  const std::string tone1 = Tone("tone1.raw", "2", "440");
  const std::string tone2 = Tone("tone2.raw", "3", "660");
  const std::string iso = Iso("data.iso", 8000);
  const std::uint32_t t2 = Sectors(tone1), end1 = t2 + Sectors(tone2), t3 = end1 + kSessionGap;
  const std::string data = Mode1Sectors(iso, t3);
  disc.stored = tone1 + tone2 + data;
  disc.leadOut = t3 + Sectors(data);
  disc.runs = {{0, end1, 0}, {t3, disc.leadOut, end1}};
  disc.dataRuns = {{t3, disc.leadOut, end1}};
  disc.isos = {{3, iso}};
  disc.sessions = 2;
  disc.cue = "REM SESSION 01\nFILE \"enhanced.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    INDEX 01 " + Msf(t2) + "\nREM LEAD-OUT " + Msf(end1) + "\nREM SESSION 02\n"
             "  TRACK 03 MODE1/2352\n    PREGAP " + Msf(kSessionGap) + "\n    INDEX 01 " + Msf(end1) + "\n";
  disc.toc = {{1, 0xA0, 1, 4, 1},
              {1, 0xA1, 1, 4, 2},
              {1, 0xA2, 1, 4, end1},
              {1, 1, 1, 0, 0},
              {1, 2, 1, 0, t2},
              {2, 0xB0, 5, 0, disc.leadOut, 2, t3},
              {2, 0xC0, 5, 0, 95},
              {.session = 2, .point = 0xA0, .adr = 1, .control = 4, .pValue = 3, .pSecond = 0x20},
              {2, 0xA1, 1, 4, 3},
              {2, 0xA2, 1, 4, disc.leadOut},
              {2, 3, 1, 4, t3}};
  disc.trackModes = "[TRACK 1]\nMODE=0\n[TRACK 2]\nMODE=0\n[TRACK 3]\nMODE=1\n";
  Session first = DataLeadIn(CdSession({TrackAt(1, kModeAudio, 0, kRaw, 0, {NarrowName("*.mdf")}),
                                        TrackAt(2, kModeAudio, t2, kRaw, std::uint64_t{t2} * kRaw)},
                                       static_cast<std::int32_t>(end1)));
  Session second = DataLeadIn(CdSession({TrackAt(3, kModeMode1, t3, kRaw, std::uint64_t{end1} * kRaw)},
                                        static_cast<std::int32_t>(disc.leadOut)),
                              0x20);
  second.tracks.insert(second.tracks.begin(),
                       {Mode5Point(0xB0, LbaToMsf(static_cast<std::int32_t>(t3)), 2,
                                   LbaToMsf(static_cast<std::int32_t>(disc.leadOut))),
                        Mode5Point(0xC0, nimbrova::Msf{}, 0, nimbrova::Msf{95, 0, 0})});
  disc.descriptor.sessions = {first, second};
  ExpectOneDisc("enhanced", disc);
}

}  // namespace
}  // namespace nimbrova::e2e
