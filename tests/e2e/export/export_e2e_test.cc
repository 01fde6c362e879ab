// The view of the drives (nimbrova-adapter --export DIR) end to end: a real adapter
// mounts its FUSE view, the real nimbrovacmd mounts images, and what the view's files hold
// is checked with tools nobody here wrote: xorriso lists the ISO in data.iso, cd-info reads
// disc.cue beside the original sheet, flac and sox decode the albums the WAV files must
// equal. A view that cannot be mounted fails the adapter's start, so these tests fail
// (not skip) where FUSE cannot be used; every case unmounts its view, failed or not.
#include "disc_images.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

// Whether a view is mounted at folder (a live one or one whose adapter was killed).
bool ViewMounted(const std::string& folder) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    if (line.find(" " + folder + " ") != std::string::npos && line.find(" - fuse.nimbrova ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// length bytes of a file from offset, read with pread as a player seeking in it reads.
std::string ReadRange(const std::string& path, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  ::close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// All of an open file, read from its start in pieces of 1 MiB.
std::string ReadAll(int fd) {
  std::string bytes;
  for (;;) {
    const std::size_t at = bytes.size();
    bytes.resize(at + (1 << 20));
    const ssize_t got = ::pread(fd, bytes.data() + at, 1 << 20, static_cast<off_t>(at));
    bytes.resize(at + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got <= 0) return bytes;
  }
}

class ExportTest : public ReadBackFixture {
 protected:
  void SetUp() override {
    view_ = root_.scratch() + "/view";
    adapter_.arguments = {"--export", view_};
    ReadBackFixture::SetUp();
    ASSERT_TRUE(ViewMounted(view_)) << adapter_.Log();
  }
  void TearDown() override {
    adapter_.Stop();
    // Whatever a failed case left behind.
    while (ViewMounted(view_) && ::umount2(view_.c_str(), MNT_DETACH) == 0) {
    }
    ReadBackFixture::TearDown();
  }

  std::string View(const std::string& name) const { return view_ + "/" + name; }

  // An ISO of a few files, one of them large enough to span many reads.
  std::string MakeTestIso(const std::string& name) {
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    EXPECT_TRUE(MakeIso(Full(name), {{"readme.txt", "hello from " + name + "\n"}, {"big.bin", big}}));
    return ReadWholeFile(Full(name));
  }

  std::string view_;
};

// An ISO mounted by nimbrovacmd: data.iso is the image byte for byte, xorriso finds its
// files in it, info.json is what the info command prints; a CD shows its raw sectors too.
TEST_F(ExportTest, IsoShowsItsUserDataAndItsFiles) {
  const std::string iso = MakeTestIso("x.iso");
  Mount("x.iso");
  EXPECT_EQ(Listing(view_), std::set<std::string>{"D"});
  EXPECT_EQ(Listing(View("D")), (std::set<std::string>{"data.iso", "disc.bin", "disc.cue", "info.json"}));
  EXPECT_EQ(FileSize(View("D/data.iso")), static_cast<std::int64_t>(iso.size()));
  const std::string shown = ReadWholeFile(View("D/data.iso"));
  EXPECT_TRUE(shown == iso) << FirstDifference(shown, iso);

  const RunResult files = Tool({"xorriso", "-indev", View("D/data.iso"), "-find", "/", "-type", "f"});
  EXPECT_NE(files.out.find("'/readme.txt'"), std::string::npos) << files.out;
  EXPECT_NE(files.out.find("'/big.bin'"), std::string::npos) << files.out;
  Tool({"xorriso", "-osirrox", "on", "-indev", View("D/data.iso"), "-extract", "/readme.txt", Full("readme.out")});
  EXPECT_EQ(ReadWholeFile(Full("readme.out")), "hello from x.iso\n");

  EXPECT_EQ(ReadWholeFile(View("D/info.json")), RunAdapterInfo(root_, 0).out);
  EXPECT_EQ(FileSize(View("D/disc.bin")), static_cast<std::int64_t>(iso.size() / 2048 * kRawSectorBytes));
  EXPECT_EQ(ReadWholeFile(View("D/disc.cue")), "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
}

// A file of the view that is its whole image file is read by the kernel from that file, so
// it reads while the adapter is stopped: data.iso of an ISO, disc.bin of a cue sheet over
// one BIN. A data.iso whose image ends in a part of a sector holds whole sectors only,
// which the view reads.
TEST_F(ExportTest, AWholeImageFileIsReadByTheKernelItself) {
  const std::string iso = MakeTestIso("x.iso");
  const std::string tone = CdAudioTone(Full("tone.raw"), "2", "440");
  ASSERT_FALSE(tone.empty());
  const std::string bin = Mode1Sectors(iso, 0) + tone;
  Write("mixed.bin", bin);
  Write("mixed.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    INDEX 01 " + Msf(iso.size() / 2048) + "\n");
  Mount("x.iso", 1);
  Mount("mixed.cue", 2);
  const struct {
    std::string path;
    const std::string& expected;
  } cases[] = {{View("D/data.iso"), iso}, {View("E/disc.bin"), bin}};
  std::vector<int> opened;
  for (const auto& c : cases) {
    opened.push_back(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(opened.back(), 0) << c.path;
  }
  ASSERT_EQ(::kill(adapter_.pid(), SIGSTOP), 0);
  // Should a read wait for the adapter after all, it ends once the adapter goes on.
  std::vector<std::future<std::string>> readings;
  for (const int fd : opened) readings.push_back(std::async(std::launch::async, [fd] { return ReadAll(fd); }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<bool> answered;
  for (auto& reading : readings) answered.push_back(reading.wait_until(deadline) == std::future_status::ready);
  ::kill(adapter_.pid(), SIGCONT);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(answered[i]) << "the read of " << cases[i].path << " waited for the adapter";
    const std::string shown = readings[i].get();
    EXPECT_TRUE(shown == cases[i].expected) << cases[i].path << ": " << FirstDifference(shown, cases[i].expected);
    ::close(opened[i]);
  }

  Write("tail.iso", iso + std::string(100, 'T'));
  EXPECT_EQ(RunNimbrovacmd(root_, {"-u:2"}).exitCode, 0);
  Mount("tail.iso", 2);
  EXPECT_EQ(FileSize(View("E/data.iso")), static_cast<std::int64_t>(iso.size()));
  const std::string cut = ReadWholeFile(View("E/data.iso"));
  EXPECT_TRUE(cut == iso) << FirstDifference(cut, iso);
}

// A drive's folder goes with its disc and comes with the next; a file opened before the
// unmount still reads its disc. When the adapter stops, the view is unmounted.
TEST_F(ExportTest, FoldersFollowTheMountsAndTheViewEndsWithTheAdapter) {
  const std::string first = MakeTestIso("first.iso");
  const std::string second = MakeTestIso("second.iso");
  Mount("first.iso", 1);
  Mount("second.iso", 2);
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"D", "E"}));

  const int open = ::open(View("D/data.iso").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open, 0);
  EXPECT_EQ(RunNimbrovacmd(root_, {"-u:1"}).exitCode, 0);
  EXPECT_EQ(Listing(view_), std::set<std::string>{"E"});
  EXPECT_FALSE(std::filesystem::exists(View("D")));
  std::string stillThere(first.size(), '\0');
  EXPECT_EQ(::pread(open, stillThere.data(), stillThere.size(), 0), static_cast<ssize_t>(first.size()));
  EXPECT_TRUE(stillThere == first);
  ::close(open);

  Mount("second.iso", 1);
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"D", "E"}));
  EXPECT_TRUE(ReadWholeFile(View("D/data.iso")) == second);

  EXPECT_EQ(adapter_.Stop(), 0);
  EXPECT_FALSE(ViewMounted(view_));
  EXPECT_TRUE(Listing(view_).empty());
}

// A view whose adapter was killed answers nothing; the next adapter of that folder takes it
// away and mounts its own.
TEST_F(ExportTest, AViewLeftByAKilledAdapterIsUnmountedAtTheNextStart) {
  const std::string iso = MakeTestIso("x.iso");
  adapter_.Kill();
  ASSERT_TRUE(ViewMounted(view_));
  struct stat attributes {};
  EXPECT_NE(::stat(view_.c_str(), &attributes), 0);
  EXPECT_EQ(errno, ENOTCONN);

  ASSERT_TRUE(adapter_.Start(root_, 2)) << adapter_.Log();
  Mount("x.iso");
  EXPECT_TRUE(ReadWholeFile(View("D/data.iso")) == iso);
  EXPECT_EQ(adapter_.Stop(), 0);
  EXPECT_FALSE(ViewMounted(view_));
}

// A second adapter given the folder of a live view leaves it alone and does not start.
TEST_F(ExportTest, ALiveViewIsNotTakenOver) {
  AdapterProcess other;
  other.arguments = {"--export", view_};
  EXPECT_FALSE(other.Start(root_, 1));
  EXPECT_NE(other.Log().find(view_ + " holds the view of an adapter that still runs"), std::string::npos)
      << other.Log();
  EXPECT_TRUE(ViewMounted(view_));
  EXPECT_EQ(Listing(view_), std::set<std::string>{});
}

// data.iso of one drive mounted on another: the second drive's image is a file of the view,
// read by the view's own threads. Reading it back, through the reader and through the view,
// must neither deadlock nor differ; nor may the stop of the adapter that holds it.
TEST_F(ExportTest, AFileOfTheViewMountsOnAnotherDrive) {
  const std::string iso = MakeTestIso("x.iso");
  Mount("x.iso", 1);
  const RunResult mount = RunNimbrovacmd(root_, {"-m:2", View("D/data.iso")}, "", 60);
  ASSERT_EQ(mount.out, "Mount " + View("D/data.iso") + " to drive 2 succeed\n") << mount.err << adapter_.Log();
  const RunResult read = RunProgram({AdapterPath(), "read", "--drive", "1", "--root", root_.path(), "-o",
                                     Full("back.iso")}, root_.path(), "", 60);
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(ReadWholeFile(Full("back.iso")) == iso);
  EXPECT_TRUE(ReadWholeFile(View("E/data.iso")) == iso);
  const RunResult files = Tool({"xorriso", "-indev", View("E/data.iso"), "-find", "/", "-type", "f"});
  EXPECT_NE(files.out.find("'/big.bin'"), std::string::npos) << files.out;

  // D's disc goes; E keeps the file of D's folder it holds, and with it D's disc.
  EXPECT_EQ(RunNimbrovacmd(root_, {"-u:1"}).exitCode, 0);
  EXPECT_EQ(Listing(view_), std::set<std::string>{"E"});
  EXPECT_TRUE(ReadWholeFile(View("E/data.iso")) == iso);

  EXPECT_EQ(adapter_.Stop(), 0) << adapter_.Log();
  EXPECT_FALSE(ViewMounted(view_));
}

// Cue/bin discs: disc.bin is the original .bin (a pregap stored as INDEX 00 is stored, one
// the sheet's PREGAP leaves out is left out again) and cd-info reads the same TOC from
// disc.cue as from the original sheet.
TEST_F(ExportTest, CueSheetDiscsShowTheirBinAndTheSameToc) {
  const std::string tone2 = CdAudioTone(Full("tone2.raw"), "2", "440");
  const std::string tone3 = CdAudioTone(Full("tone3.raw"), "3", "660");
  ASSERT_FALSE(tone2.empty());
  ASSERT_FALSE(tone3.empty());
  std::string iso = MakeTestIso("data.iso");
  const std::uint32_t isoSectors = static_cast<std::uint32_t>(iso.size() / 2048);
  const std::string data = Mode1Sectors(iso + std::string(150 * 2048, '\0'), 0);
  const auto sectors = [](const std::string& bytes) { return static_cast<std::uint32_t>(bytes.size() / kRawSectorBytes); };
  struct Case {
    std::string name;
    std::string bin;
    std::string cue;
    std::set<std::string> files;
  };
  const std::uint32_t t2 = sectors(data), t3 = t2 + sectors(tone2);
  const std::uint32_t a2 = sectors(tone3);
  const Case cases[] = {
      {"mixed", data + tone2 + tone3,
       "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 " + Msf(isoSectors) + "\n    INDEX 01 " + Msf(t2) + "\n"
       "  TRACK 03 AUDIO\n    INDEX 01 " + Msf(t3) + "\n",
       {"data.iso", "disc.bin", "disc.cue", "info.json", "track02.wav", "track03.wav"}},
      {"audio", tone3 + tone2,
       "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 " + Msf(a2) + "\n",
       {"disc.bin", "disc.cue", "info.json", "track01.wav", "track02.wav"}},
  };
  int drive = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name + ".bin", c.bin);
    Write(c.name + ".cue", c.cue);
    Mount(c.name + ".cue", drive);
    const std::string folder = View(std::string(1, static_cast<char>('C' + drive)));
    ++drive;
    EXPECT_EQ(Listing(folder), c.files);
    const std::string bin = ReadWholeFile(folder + "/disc.bin");
    EXPECT_TRUE(bin == c.bin) << FirstDifference(bin, c.bin);
    const std::map<int, CdInfoTrack> ours =
        CdInfoTracks(Tool({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", folder + "/disc.cue"}).out);
    const std::map<int, CdInfoTrack> theirs =
        CdInfoTracks(Tool({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", Full(c.name + ".cue")}).out);
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(ours.size(), theirs.size());
    for (const auto& [track, info] : theirs) {
      EXPECT_EQ(ours.at(track).lsn, info.lsn) << "track " << track;
      EXPECT_EQ(ours.at(track).data, info.data) << "track " << track;
    }
  }
  // The data track's user data, up to the audio track's pregap stored in it.
  EXPECT_TRUE(ReadWholeFile(View("D/data.iso")) == iso + std::string(150 * 2048, '\0'));
  const RunResult files = Tool({"xorriso", "-indev", View("D/data.iso"), "-find", "/", "-type", "f"});
  EXPECT_NE(files.out.find("'/readme.txt'"), std::string::npos) << files.out;
}

// An album of FLAC and WAV files under one sheet: each trackNN.wav is what flac (or the
// WAV file itself) decodes to, sox reads it as a WAV file, and a read at any offset of a
// FLAC track gives that slice of the decoded PCM.
TEST_F(ExportTest, AlbumTracksAreTheDecodedAudio) {
  // Whole sectors of samples (588 a sector), so that each track is exactly its file.
  const std::vector<std::string> lengths = {"4", "3", "2"};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::string wav = "t" + std::to_string(i + 1) + ".wav";
    Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", Full(wav), "synth", lengths[i],
          "pinknoise", "brownnoise", "synth", lengths[i], "sine", "mix", std::to_string(300 + 200 * i), "vol", "0.5"});
  }
  Tool({"flac", "-s", "-5", "-o", Full("t1.flac"), Full("t1.wav")});
  Tool({"flac", "-s", "-8", "--blocksize=1152", "-o", Full("t2.flac"), Full("t2.wav")});
  Write("album.cue",
        "PERFORMER \"Band\"\nTITLE \"Album\"\n"
        "FILE \"t1.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
        "FILE \"t2.flac\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:00:00\n"
        "FILE \"t3.wav\" WAVE\n  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:00:00\n");
  Mount("album.cue");
  EXPECT_EQ(Listing(View("D")),
            (std::set<std::string>{"disc.bin", "disc.cue", "info.json", "track01.wav", "track02.wav", "track03.wav"}));

  std::string album;
  for (int track = 1; track <= 3; ++track) {
    SCOPED_TRACE(track);
    const std::string name = "t" + std::to_string(track);
    std::string pcm;
    if (track < 3) {
      Tool({"flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o",
            Full(name + ".pcm"), Full(name + ".flac")});
      pcm = ReadWholeFile(Full(name + ".pcm"));
    } else {
      Tool({"sox", Full("t3.wav"), "-t", "raw", Full("t3.pcm")});
      pcm = ReadWholeFile(Full("t3.pcm"));
    }
    ASSERT_EQ(pcm.size() % kRawSectorBytes, 0u);
    char file[32];
    std::snprintf(file, sizeof(file), "D/track%02d.wav", track);
    const std::string shown = ReadWholeFile(View(file));
    ASSERT_EQ(shown.size(), 44 + pcm.size());
    EXPECT_TRUE(shown.substr(44) == pcm) << FirstDifference(shown.substr(44), pcm);
    // sox takes the header for what it is: its PCM is the same.
    Tool({"sox", View(file), "-t", "raw", Full(name + ".view.pcm")});
    EXPECT_TRUE(ReadWholeFile(Full(name + ".view.pcm")) == pcm);
    if (track == 1) {
      // A seek into the middle of the FLAC track, then a read.
      const std::uint64_t offset = 44 + 300001;
      EXPECT_TRUE(ReadRange(View(file), offset, 100000) == pcm.substr(offset - 44, 100000));
    }
    album += pcm;
  }
  EXPECT_TRUE(ReadWholeFile(View("D/disc.bin")) == album);
  // The sheet's CD-TEXT, as libcdio reads it from disc.cue.
  const std::string info =
      Tool({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", View("D/disc.cue")}).out;
  EXPECT_NE(info.find("CD-TEXT for Disc:\n\tTITLE: Album\n\tPERFORMER: Band\n"), std::string::npos) << info;
  EXPECT_NE(info.find("CD-TEXT for Track  2:\n\tTITLE: Two\n"), std::string::npos) << info;
  EXPECT_NE(info.find("CD-TEXT for Track  3:\n\tTITLE: Three\n"), std::string::npos) << info;
}

}  // namespace
}  // namespace nimbrova::e2e
