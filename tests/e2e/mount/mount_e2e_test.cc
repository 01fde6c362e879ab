// The drive commands end to end: the real nimbrovacmd and nimbrova-adapter in a temporary
// system root, with images made by xorriso, mkudffs and truncation at test time and the
// fixture images. Standard output is compared byte for byte; message boxes are read from
// standard error and answered on standard input.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

// The first of the folders on PATH (and the system folders) that holds the tool.
std::string Tool(const std::string& name) {
  std::string folders = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  folders += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (end > start && std::filesystem::exists(candidate)) return candidate.string();
    start = end + 1;
  }
  return name;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MountCommandTest : public ::testing::Test {
 protected:
  // Images are named by paths relative to the scratch folder, the current folder of every
  // run, so that the full path the command forms from them is checked too.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_.scratch());
    here_ = std::filesystem::current_path().string();
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  void StartAdapter(int drives) { ASSERT_TRUE(adapter_.Start(root_, drives)) << adapter_.Log(); }

  RunResult Run(const std::vector<std::string>& arguments, const std::string& input = std::string()) {
    RunResult result = RunNimbrovacmd(root_, arguments, input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result;
  }
  std::string List() { return Run({"-l"}).out; }
  std::string Full(const std::string& name) const { return here_ + "/" + name; }
  std::string MountLine(const std::string& name, int drive, bool succeed) const {
    return "Mount " + (name.empty() ? std::string() : Full(name)) + " to drive " + std::to_string(drive) +
           (succeed ? " succeed\n" : " failed\n");
  }

  nlohmann::json Info(int drive) {
    nlohmann::json info;
    EXPECT_TRUE(ReadDiscInfo(root_, drive, &info)) << "drive " << drive << " holds no disc";
    return info;
  }
  bool HoldsDisc(int drive) { return RunAdapterInfo(root_, drive).exitCode == 0; }

  void MakeIsoImage(const std::string& name) { ASSERT_TRUE(MakeIso(Full(name), {{"readme.txt", "nimbrova " + name}})); }
  // An ISO 9660 image cut, or grown as a hole, to a number of 2048-byte sectors.
  void MakeIsoSectors(const std::string& name, std::uint64_t sectors) {
    MakeIsoImage(name);
    std::filesystem::resize_file(Full(name), sectors * 2048);
  }
  // A UDF-only image: no ISO 9660 descriptor, "BEA01" at byte 32768.
  void MakeUdf(const std::string& name, std::uint64_t sectors) {
    { std::ofstream(Full(name), std::ios::binary); }
    std::filesystem::resize_file(Full(name), sectors * 2048);
    ASSERT_EQ(RunProgram({Tool("mkudffs"), "--blocksize=2048", "--label=TEST", Full(name)}, "").exitCode, 0);
  }
  // Raw 2352-byte sectors: sync, header (MSF from 00:02:00, BCD) and for mode 2 the
  // subheader; the rest zero. extra bytes of an incomplete sector follow.
  void MakeRaw(const std::string& name, std::uint8_t mode, std::uint8_t submode, std::uint32_t sectors,
               std::uint32_t extra = 0) {
    std::ofstream out(Full(name), std::ios::binary);
    auto bcd = [](std::uint32_t v) { return static_cast<char>(((v / 10) << 4) | (v % 10)); };
    for (std::uint32_t lba = 0; lba < sectors; ++lba) {
      std::string sector(2352, '\0');
      for (int i = 1; i <= 10; ++i) sector[i] = '\xFF';
      const std::uint32_t address = lba + 150;
      sector[12] = bcd(address / 4500);
      sector[13] = bcd(address / 75 % 60);
      sector[14] = bcd(address % 75);
      sector[15] = static_cast<char>(mode);
      if (mode == 2) sector[18] = sector[22] = static_cast<char>(submode);
      out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    }
    const std::string tail(extra, '\0');
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  void Write(const std::string& name, const std::string& content) { std::ofstream(Full(name), std::ios::binary) << content; }
  void LinkFixture(const std::string& relative, const std::string& name) {
    std::filesystem::create_symlink(FixturesDir() + "/" + relative, Full(name));
  }

  // Mounts on drive 1 and checks the fields every plain image shares.
  nlohmann::json MountPlain(const std::string& name) {
    const RunResult result = Run({"-m:1", name});
    EXPECT_EQ(result.out, MountLine(name, 1, true)) << result.err;
    nlohmann::json info = Info(0);
    EXPECT_EQ(info.at("imagePath").get<std::string>(), Full(name));
    EXPECT_EQ(info.at("imageKind"), 1u);
    EXPECT_EQ(info.at("sectorSize"), 0u);
    EXPECT_EQ(info.at("sessionCount"), 1u);
    return info;
  }
  // The mount fails with the report for the name's extension: the general one for .iso,
  // .img and no extension, message 28 for an extension the dispatch does not know.
  void RefusePlain(const std::string& name) {
    const RunResult result = Run({"-m:1", name});
    EXPECT_EQ(result.out, MountLine(name, 1, false));
    const std::string extension = std::filesystem::path(name).extension().string();
    if (extension == ".iso" || extension == ".img" || extension.empty()) {
      EXPECT_TRUE(Contains(result.err, "| Unable to mount image: " + Full(name))) << result.err;
    } else {
      EXPECT_TRUE(Contains(result.err, "| Unrecognized media or invalid format.")) << result.err;
    }
  }
  static void ExpectRawExtent(const nlohmann::json& info, std::uint64_t sectorMode, std::uint64_t rawParts,
                              std::uint64_t endSector) {
    ASSERT_EQ(info.at("extents").size(), 1u);
    const nlohmann::json& extent = info.at("extents").at(0);
    EXPECT_EQ(extent.at("sectorMode"), sectorMode);
    EXPECT_EQ(extent.at("rawParts"), rawParts);
    EXPECT_EQ(extent.at("firstSector"), 0u);
    EXPECT_EQ(extent.at("endSector"), endSector);
    EXPECT_EQ(extent.at("bytesPerSector"), 2352u);
    EXPECT_EQ(extent.at("fileOffset"), 0u);
  }

  TempRoot root_;
  AdapterProcess adapter_;
  std::filesystem::path previous_;
  std::string here_;
};

// --- mount ---------------------------------------------------------------------------

TEST_F(MountCommandTest, MountOnTheDefaultDrive) {
  StartAdapter(1);
  MakeIsoImage("x.iso");
  EXPECT_EQ(Run({"-m", "x.iso"}).out, MountLine("x.iso", 1, true));
  const nlohmann::json info = Info(0);
  EXPECT_EQ(info.at("imagePath").get<std::string>(), Full("x.iso"));
  EXPECT_EQ(info.at("imageKind"), 1u);
  EXPECT_EQ(info.at("mediaType"), 1u);
  EXPECT_EQ(info.at("sectorSize"), 0u);
  EXPECT_EQ(info.at("sectorCount"), static_cast<std::uint64_t>(FileSize(Full("x.iso")) / 2048));
  EXPECT_EQ(info.at("sessionCount"), 1u);
  EXPECT_TRUE(info.at("extents").is_null());
  EXPECT_TRUE(info.at("fullToc").is_null());
  EXPECT_EQ(List(), "1 D: " + Full("x.iso") + "\n");
}

// An adapter without drives is given one before a mount on drive 1; a mount on another
// drive is sent as it is and refused.
TEST_F(MountCommandTest, AdapterWithoutDrives) {
  StartAdapter(0);
  MakeIsoImage("x.iso");
  const RunResult refused = Run({"-m:3", "x.iso"});
  EXPECT_EQ(refused.out, MountLine("x.iso", 3, false));
  EXPECT_EQ(refused.err, "");
  EXPECT_EQ(List(), "");
  EXPECT_EQ(Run({"-m", "x.iso"}).out, MountLine("x.iso", 1, true));
  EXPECT_EQ(List(), "1 D: " + Full("x.iso") + "\n");
}

TEST_F(MountCommandTest, NumberedDrives) {
  StartAdapter(3);
  for (const char* name : {"a.iso", "b.iso", "c.iso"}) MakeIsoImage(name);
  EXPECT_EQ(Run({"-m:2", "a.iso"}).out, MountLine("a.iso", 2, true));
  EXPECT_EQ(List(), "1 D: \n2 E: " + Full("a.iso") + "\n3 F: \n");
  EXPECT_EQ(Run({"-m:0", "b.iso"}).out, MountLine("b.iso", 1, true));  // 0 counts as 1
  EXPECT_EQ(Run({"-m:10", "c.iso"}).out, MountLine("c.iso", 1, true));  // not understood: default
  EXPECT_EQ(List(), "1 D: " + Full("c.iso") + "\n2 E: " + Full("a.iso") + "\n3 F: \n");
  // A designation that is not understood leaves the one before it.
  EXPECT_EQ(Run({"-m:3", "-m:x", "b.iso"}).out, MountLine("b.iso", 3, true));
  EXPECT_EQ(List(), "1 D: " + Full("c.iso") + "\n2 E: " + Full("a.iso") + "\n3 F: " + Full("b.iso") + "\n");
}

TEST_F(MountCommandTest, DriveLetters) {
  StartAdapter(2);
  MakeIsoImage("a.iso");
  MakeIsoImage("b.iso");
  EXPECT_EQ(Run({"-m:e", "a.iso"}).out, MountLine("a.iso", 2, true));
  EXPECT_EQ(Run({"-M:D", "b.iso"}).out, MountLine("b.iso", 1, true));
  EXPECT_EQ(List(), "1 D: " + Full("b.iso") + "\n2 E: " + Full("a.iso") + "\n");
  // A letter that is no virtual drive is not understood.
  EXPECT_EQ(Run({"-m:q", "a.iso"}).out, MountLine("a.iso", 1, true));
  EXPECT_EQ(List(), "1 D: " + Full("a.iso") + "\n2 E: " + Full("a.iso") + "\n");
}

TEST_F(MountCommandTest, FirstFreeDrive) {
  StartAdapter(2);
  for (const char* name : {"a.iso", "b.iso", "c.iso"}) MakeIsoImage(name);
  EXPECT_EQ(Run({"-m:", "a.iso"}).out, MountLine("a.iso", 1, true));
  EXPECT_EQ(Run({"-m:", "b.iso"}).out, MountLine("b.iso", 2, true));
  EXPECT_EQ(List(), "1 D: " + Full("a.iso") + "\n2 E: " + Full("b.iso") + "\n");
  // Every drive busy: not understood, and drive 1 is used.
  EXPECT_EQ(Run({"-m:", "c.iso"}).out, MountLine("c.iso", 1, true));
  EXPECT_EQ(List(), "1 D: " + Full("c.iso") + "\n2 E: " + Full("b.iso") + "\n");
}

// --- unmount -------------------------------------------------------------------------

TEST_F(MountCommandTest, UnmountOneDrive) {
  StartAdapter(2);
  MakeIsoImage("a.iso");
  Run({"-m:1", "a.iso"});
  Run({"-m:2", "a.iso"});
  EXPECT_EQ(Run({"-u:1"}).out, "Unmount drive 0\n");
  EXPECT_EQ(List(), "1 D: \n2 E: " + Full("a.iso") + "\n");
  EXPECT_EQ(Run({"-u:e"}).out, "Unmount drive 1\n");
  EXPECT_EQ(List(), "1 D: \n2 E: \n");
}

// Only the first drive that holds the image; the drives after an empty one are asked too.
TEST_F(MountCommandTest, UnmountByPath) {
  StartAdapter(3);
  MakeIsoImage("a.iso");
  MakeIsoImage("b.iso");
  Run({"-m:2", "a.iso"});
  Run({"-m:3", "a.iso"});
  EXPECT_EQ(Run({"-u", "a.iso"}).out, "Unmount drive 1\n");
  EXPECT_EQ(List(), "1 D: \n2 E: \n3 F: " + Full("a.iso") + "\n");
  std::filesystem::create_directory(Full("sub"));
  EXPECT_EQ(Run({"-u", "./sub/../a.iso"}).out, "Unmount drive 2\n");
  EXPECT_EQ(List(), "1 D: \n2 E: \n3 F: \n");
  // No drive holds it: nothing is printed.
  EXPECT_EQ(Run({"-u", "b.iso"}).out, "");
  // The path test stops an unmount too.
  EXPECT_EQ(Run({"-u", "gone.iso"}).out, "Error: Can't find the file: gone.iso, mount failed!\n");
}

TEST_F(MountCommandTest, UnmountAll) {
  StartAdapter(3);
  MakeIsoImage("a.iso");
  Run({"-m:1", "a.iso"});
  Run({"-m:3", "a.iso"});
  EXPECT_EQ(Run({"-u"}).out, "Unmount all\n");
  EXPECT_EQ(List(), "1 D: \n2 E: \n3 F: \n");
  // The last command wins and the drive named before stays: -m:2 -u unmounts drive 2.
  Run({"-m:2", "a.iso"});
  EXPECT_EQ(Run({"-m:2", "-u"}).out, "Unmount drive 1\n");
  EXPECT_EQ(List(), "1 D: \n2 E: \n3 F: \n");
}

// A file name that is not UTF-8 (Latin-1 here) is bytes like any other on Linux: it
// mounts, is listed with its own bytes, and unmounts by path.
TEST_F(MountCommandTest, FileNameThatIsNotUtf8) {
  StartAdapter(1);
  const std::string name = "caf\xE9 disc.iso";
  MakeIsoImage("plain.iso");
  std::filesystem::rename(Full("plain.iso"), Full(name));
  EXPECT_EQ(Run({"-m:1", name}).out, MountLine(name, 1, true));
  EXPECT_EQ(List(), "1 D: " + Full(name) + "\n");
  EXPECT_EQ(Run({"-u", name}).out, "Unmount drive 0\n");
  EXPECT_EQ(List(), "1 D: \n");
}

// A block device (here a loop device over an ISO image, which needs root) is sized by the
// device, not by its inode: it mounts as a plain image, and through a cue sheet.
TEST_F(MountCommandTest, BlockDevice) {
  // Attaching a loop device needs root, which CI has (it runs .ci/run as root).
  ASSERT_EQ(::geteuid(), 0u) << "attaching a loop device needs root";
  StartAdapter(1);
  MakeIsoSectors("disc.iso", 300);
  const RunResult attached = RunProgram({Tool("losetup"), "--find", "--show", "--read-only", Full("disc.iso")}, "");
  ASSERT_EQ(attached.exitCode, 0) << attached.err;
  const std::string device = attached.out.substr(0, attached.out.find('\n'));
  struct Detach {
    std::string device;
    ~Detach() { RunProgram({Tool("losetup"), "--detach", device}, ""); }
  } detach{device};

  EXPECT_EQ(Run({"-m:1", device}).out, "Mount " + device + " to drive 1 succeed\n");
  EXPECT_EQ(Info(0).at("sectorCount"), 300u);
  EXPECT_EQ(Info(0).at("imageFile").at("size"), 300u * 2048);
  std::ofstream(Full("device.cue")) << "FILE \"" << device << "\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  EXPECT_EQ(Run({"-m:1", "device.cue"}).out, MountLine("device.cue", 1, true));
  EXPECT_EQ(Info(0).at("sectorCount"), 300u);
}

// The adapter reports the size its file has now: the file may grow after the mount.
TEST_F(MountCommandTest, InfoReportsTheFilesSizeNow) {
  StartAdapter(1);
  MakeIsoSectors("grows.iso", 100);
  EXPECT_EQ(Run({"-m:1", "grows.iso"}).out, MountLine("grows.iso", 1, true));
  EXPECT_EQ(Info(0).at("imageFile").at("size"), 100u * 2048);
  std::filesystem::resize_file(Full("grows.iso"), 150 * 2048);
  EXPECT_EQ(Info(0).at("imageFile").at("size"), 150u * 2048);
  EXPECT_EQ(Info(0).at("sectorCount"), 100u);  // the disc keeps its layout
}

// --- failures ------------------------------------------------------------------------

// The client and the adapter agree on the largest disc (2^30 sectors, 2 TiB of 2048-byte
// sectors; the files are sparse): one at the limit mounts, one past it is refused by the
// client with a message instead of a bare "failed" from the adapter.
TEST_F(MountCommandTest, LargestDisc) {
  StartAdapter(1);
  const std::uint64_t limit = std::uint64_t{1} << 30;
  MakeIsoSectors("largest.iso", limit);
  EXPECT_EQ(Run({"-m:1", "largest.iso"}).out, MountLine("largest.iso", 1, true));
  EXPECT_EQ(Info(0).at("sectorCount"), limit);
  MakeIsoSectors("too-large.iso", limit + 1);
  const RunResult result = Run({"-m:1", "too-large.iso"});
  EXPECT_EQ(result.out, MountLine("too-large.iso", 1, false));
  EXPECT_TRUE(Contains(result.err, "| Unable to mount image: " + Full("too-large.iso") +
                                       "\n|\n| The image is too large: 1073741825 sectors, where a disc holds at most "
                                       "1073741824\n"))
      << result.err;
  std::filesystem::remove(Full("largest.iso"));
  std::filesystem::remove(Full("too-large.iso"));
}

// A path argument too long to be taken stops the command with one line, whether the file
// exists or not: "-u LONG" must not turn into "-u" and unmount every drive.
TEST_F(MountCommandTest, TooLongPathDoesNothing) {
  StartAdapter(2);
  MakeIsoImage("a.iso");
  Run({"-m:1", "a.iso"});
  Run({"-m:2", "a.iso"});
  const std::string listed = List();
  // A real file whose relative path is 260 characters long (a folder chain of short names).
  std::string longName;
  while (longName.size() < 250) longName += "abcdefghi/";
  std::filesystem::create_directories(Full(longName));
  longName += std::string(260 - longName.size() - 4, 'x') + ".iso";
  ASSERT_EQ(longName.size(), 260u);
  std::filesystem::copy_file(Full("a.iso"), Full(longName));
  const std::string line = "Error: The image path is longer than 259 characters, nothing was done.\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-u", longName}, {"-m:1", longName}, {"-u", "a.iso", longName}}) {
    const RunResult result = Run(arguments);
    EXPECT_EQ(result.out, line) << arguments[0];
    EXPECT_EQ(result.err, "") << arguments[0];
  }
  EXPECT_EQ(List(), listed);
  // With no switch at all, an over-long argument is passed over silently.
  EXPECT_EQ(Run({longName}).out, "");
}


TEST_F(MountCommandTest, MissingFile) {
  StartAdapter(1);
  const RunResult result = Run({"-m", "missing.iso"});
  EXPECT_EQ(result.out, "Error: Can't find the file: missing.iso, mount failed!\n");
  EXPECT_EQ(result.err, "");
  // A path short enough to be taken whose full path does not fit 260 units names nothing.
  std::string deep;
  while (deep.size() < 250) deep += "abcdefghi/";
  deep += "x.iso";
  ASSERT_LT(deep.size(), 260u);
  EXPECT_EQ(Run({"-m", deep}).out, "Error: Can't find the file: " + deep + ", mount failed!\n");
  EXPECT_FALSE(HoldsDisc(0));
}

// A folder exists and passes the path test; the loader cannot open it.
TEST_F(MountCommandTest, Folder) {
  StartAdapter(1);
  std::filesystem::create_directory(Full("folder"));
  const RunResult result = Run({"-m", "folder/"});
  EXPECT_EQ(result.out, MountLine("folder/", 1, false));
  EXPECT_EQ(result.err,
            "+- Nimbrova Lite (Error)\n"
            "| Unable to mount image: " + Full("folder/") + "\n"
            "|\n"
            "| Access is denied.\n"
            "| 5\n"
            "|\n"
            "+- [OK]\n"
            "Answer: OK\n");
  EXPECT_FALSE(HoldsDisc(0));
}

TEST_F(MountCommandTest, MountWithoutPath) {
  StartAdapter(1);
  const RunResult result = Run({"-m"});
  EXPECT_EQ(result.out, "Mount  to drive 1 failed\n");
  EXPECT_EQ(result.err, "+- Couldn't Mount File (Error)\n| Can't find the file .\n+- [OK]\nAnswer: OK\n");
  EXPECT_FALSE(HoldsDisc(0));
}

// No adapter: the install question; any answer but OK ends the command without a line.
TEST_F(MountCommandTest, NoAdapterAndTheQuestionDeclined) {
  MakeIsoImage("x.iso");
  const std::string question =
      "+- Nimbrova Lite (Information)\n"
      "| Nimbrova will now install its driver which is required to create a virtual CD-ROM.\n"
      "|\n"
      "| Do you want to continue?\n"
      "+- [OK] [Cancel]\n"
      "Answer: Cancel\n";
  for (const char* answer : {"cancel\n", "", "nonsense\n"}) {
    SCOPED_TRACE(answer);
    const RunResult result = Run({"-m", "x.iso"}, answer);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, question);
  }
  EXPECT_EQ(Run({"-u"}, "c\n").out, "");
}

// No adapter and OK: an elevated copy with -xi:0 is started and waited for, then the
// adapter is looked for twice. As an ordinary user the copy goes through sudo, here a
// stand-in that records its command and runs it unelevated, so the copy reports that it
// is no administrator, on standard error: standard output keeps this command's lines.
TEST_F(MountCommandTest, NoAdapterAndTheInstallAccepted) {
  MakeIsoImage("x.iso");
  const std::string bin = Full("bin");
  std::filesystem::create_directory(bin);
  Write("bin/sudo", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$SUDO_LOG\"\n\"$@\"\nexit \"${SUDO_EXIT:-0}\"\n");
  Write("sudo.log", "");
  using std::filesystem::perms;
  std::filesystem::permissions(Full("bin/sudo"), perms::owner_all | perms::group_read | perms::group_exec |
                                                     perms::others_read | perms::others_exec);
  std::filesystem::permissions(Full("sudo.log"), perms::all);
  // The ordinary user needs to reach the images, the stand-in and the system root.
  for (const std::filesystem::path& folder :
       {std::filesystem::path(here_).parent_path(), std::filesystem::path(here_), std::filesystem::path(bin),
        std::filesystem::path(root_.path())}) {
    std::filesystem::permissions(folder, perms::others_read | perms::others_exec | perms::group_read |
                                             perms::group_exec, std::filesystem::perm_options::add);
  }

  const std::string copy = "env NIMBROVA_ROOT=" + root_.path() + " " + NimbrovacmdPath() + " -xi:0\n";
  for (const char* exitCode : {"0", "100"}) {
    SCOPED_TRACE(exitCode);
    const RunResult result = RunProgram(
        {Tool("env"), "PATH=" + bin + ":" + std::getenv("PATH"), "SUDO_LOG=" + Full("sudo.log"),
         std::string("SUDO_EXIT=") + exitCode, Tool("setpriv"), "--reuid=65534", "--regid=65534",
         "--clear-groups", NimbrovacmdPath(), "-m", "x.iso"},
        root_.path(), "ok\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(Contains(result.err, "Answer: OK\n")) << result.err;
    EXPECT_TRUE(Contains(result.err, "Error: You must be logged in as an administrator when installing driver.\n"))
        << result.err;
    // An exit code of 100 asks for a restart (message 24, without a line end).
    EXPECT_EQ(result.out, std::string(exitCode) == "100" ? "You need to restart your computer to use Nimbrova!" : "");
  }
  std::ifstream log(Full("sudo.log"));
  const std::string ran((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ran, copy + copy);
}

// The other edition's types are turned away before any file is opened: the images are
// FIFOs, on which an open would block.
TEST_F(MountCommandTest, OtherEditionTypes) {
  StartAdapter(1);
  const std::string question =
      "+- Nimbrova Lite (Warning)\n"
      "| You need to use Nimbrova Pro to load this type of image file, do you want to download it now?\n"
      "+- [OK] [Cancel]\n";
  for (const char* name : {"x.ashdisc", "x.MDX", "x.b6t"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(RunProgram({Tool("mkfifo"), Full(name)}, "").exitCode, 0);
  }
  for (const char* name : {"x.ashdisc", "x.MDX"}) {
    SCOPED_TRACE(name);
    const RunResult result = Run({"-m", name});
    EXPECT_EQ(result.out, MountLine(name, 1, false));
    EXPECT_EQ(result.err, question + "Answer: Cancel\n");
  }
  // OK opens the download page; without xdg-open on PATH its address is printed.
  const RunResult result =
      RunProgram({Tool("env"), "PATH=/nonexistent", NimbrovacmdPath(), "-m", "x.b6t"}, root_.path(), "ok\n");
  EXPECT_EQ(result.out, MountLine("x.b6t", 1, false));
  EXPECT_TRUE(Contains(result.err, question + "Answer: OK\nWeb page: https://")) << result.err;
  EXPECT_TRUE(Contains(result.err, "/nimbrova/\n")) << result.err;
  EXPECT_FALSE(HoldsDisc(0));
}

// --- dispatch ------------------------------------------------------------------------

// A .BIN with a .cue beside it is read through the sheet; the request keeps the .BIN.
TEST_F(MountCommandTest, BinWithCueSheet) {
  StartAdapter(1);
  LinkFixture("raw/libcdio__isofs-m1.bin", "game.BIN");
  Write("game.cue", "FILE \"game.BIN\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  EXPECT_EQ(Run({"-m", "game.BIN"}).out, MountLine("game.BIN", 1, true));
  nlohmann::json info = Info(0);
  EXPECT_EQ(info.at("imagePath").get<std::string>(), Full("game.BIN"));
  EXPECT_EQ(info.at("sectorSize"), 2352u);  // set by the sheet's loader; a plain image leaves 0
  EXPECT_EQ(info.at("sectorCount"), 302u);

  // The data file alone is a plain image of an extension the dispatch does not know.
  LinkFixture("raw/libcdio__isofs-m1.bin", "alone.bin");
  info = MountPlain("alone.bin");
  EXPECT_EQ(info.at("sectorCount"), 302u);
  ExpectRawExtent(info, 2, 0x0B, 302);
  Write("junk.bin", "not an image");
  RefusePlain("junk.bin");
}

TEST_F(MountCommandTest, ImgWithControlFile) {
  StartAdapter(1);
  MakeIsoImage("disc.img");
  Write("disc.ccd", "[CloneCD]\nVersion=3\n");
  const RunResult result = Run({"-m", "disc.img"});
  EXPECT_EQ(result.out, MountLine("disc.img", 1, false));
  EXPECT_TRUE(Contains(result.err, "| Unable to mount image: " + Full("disc.ccd"))) << result.err;
  std::filesystem::remove(Full("disc.ccd"));
  const nlohmann::json info = MountPlain("disc.img");
  EXPECT_TRUE(info.at("extents").is_null());
}

// Four characters are never substituted: x.bins is a plain image of an unknown extension.
TEST_F(MountCommandTest, UnknownExtension) {
  StartAdapter(1);
  MakeIsoImage("x.bins");
  Write("x.cues", "FILE \"x.bins\" BINARY\n");
  EXPECT_EQ(MountPlain("x.bins").at("sectorCount"), static_cast<std::uint64_t>(FileSize(Full("x.bins")) / 2048));
  std::filesystem::resize_file(Full("x.bins"), 18 * 2048);
  const RunResult result = Run({"-m", "x.bins"});
  EXPECT_EQ(result.out, MountLine("x.bins", 1, false));
  EXPECT_EQ(result.err, "+- Nimbrova Lite (Error)\n| Unrecognized media or invalid format.\n+- [OK]\nAnswer: OK\n");
  // Without an extension a failure is reported like that of an ISO image.
  MakeIsoSectors("noextension", 18);
  RefusePlain("noextension");
}

// --- plain images ----------------------------------------------------------------------

// Sizes around the smallest image and the medium thresholds; the large images are holes.
TEST_F(MountCommandTest, PlainImageSizes) {
  StartAdapter(1);
  struct Case {
    const char* name;
    std::uint64_t sectors;
    bool udf;
    std::uint64_t mediaType;  // 0: refused
  };
  const Case cases[] = {
      {"s19.iso", 19, false, 1},
      {"s18.iso", 18, false, 0},
      {"cd-largest.iso", 445350, false, 1},
      {"dvd-smallest.iso", 445351, false, 2},
      {"dvd-largest.iso", 4173824, false, 2},
      {"bd-smallest.iso", 4173825, false, 4},
      {"udf-only.iso", 400, true, 1},
      {"udf-dvd.udf", 445351, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.udf) {
      MakeUdf(c.name, c.sectors);
    } else {
      MakeIsoSectors(c.name, c.sectors);
    }
    if (c.mediaType == 0) {
      RefusePlain(c.name);
      continue;
    }
    const nlohmann::json info = MountPlain(c.name);
    EXPECT_EQ(info.at("mediaType"), c.mediaType);
    EXPECT_EQ(info.at("sectorCount"), c.sectors);
    EXPECT_TRUE(info.at("extents").is_null());
  }
}

TEST_F(MountCommandTest, PlainRawImages) {
  StartAdapter(1);
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::uint8_t submode;
    std::uint32_t sectors;
    std::uint32_t extra;
    std::uint64_t sectorMode;  // 0: refused
    std::uint64_t rawParts;
  };
  const Case cases[] = {
      {"mode1.bin", 1, 0x00, 19, 0, 2, 0x0B},
      {"mode2-form1.bin", 2, 0x08, 40, 0, 4, 0x0F},
      {"mode2-form2.bin", 2, 0x20, 40, 0, 5, 0x0F},
      {"partial.bin", 1, 0x00, 30, 1000, 2, 0x0B},  // an incomplete last sector is no sector
      {"short.bin", 1, 0x00, 18, 2351, 0, 0},
      {"mode3.bin", 3, 0x00, 30, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeRaw(c.name, c.mode, c.submode, c.sectors, c.extra);
    if (c.sectorMode == 0) {
      RefusePlain(c.name);
      continue;
    }
    const nlohmann::json info = MountPlain(c.name);
    EXPECT_EQ(info.at("mediaType"), 1u);
    EXPECT_EQ(info.at("sectorCount"), c.sectors);
    ExpectRawExtent(info, c.sectorMode, c.rawParts, c.sectors);
  }
  // A raw image of DVD size (a hole after its first sector).
  MakeRaw("big.bin", 1, 0, 1);
  std::filesystem::resize_file(Full("big.bin"), 445351ull * 2352);
  const nlohmann::json info = MountPlain("big.bin");
  EXPECT_EQ(info.at("mediaType"), 2u);
  ExpectRawExtent(info, 2, 0x0B, 445351);
}

// The real images of the fixture folders mount as they are described there.
TEST_F(MountCommandTest, PlainFixtureImages) {
  StartAdapter(1);
  struct Case {
    const char* fixture;
    std::uint64_t sectors;
  };
  const Case cases[] = {
      {"iso/libcdio__copying.iso", 64},
      {"iso/libcdio__copying-rr.iso", 186},
      {"iso/libcdio__multi_extent_8k.iso", 60},
      {"iso/exiftool__ISO.iso", 20},       // the head of a larger image: its size counts
      {"iso/libcdio__malformed.iso", 23},  // "CD001" with garbage fields; 125 bytes past sector 23
      {"udf/libcdio__udf102.iso", 608},    // UDF only
      {"udf/libcdio__test-udf1.iso", 445},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string name = std::filesystem::path(c.fixture).filename().string();
    LinkFixture(c.fixture, name);
    const nlohmann::json info = MountPlain(name);
    EXPECT_EQ(info.at("mediaType"), 1u);
    EXPECT_EQ(info.at("sectorCount"), c.sectors);
    EXPECT_TRUE(info.at("extents").is_null());
  }
  LinkFixture("raw/libcdio__isofs-m1.bin", "isofs-m1.bin");
  ExpectRawExtent(MountPlain("isofs-m1.bin"), 2, 0x0B, 302);
  // An audio file is no plain image.
  LinkFixture("ape/taglib__mac-399.ape", "audio.iso");
  RefusePlain("audio.iso");
}

}  // namespace
}  // namespace nimbrova::e2e
