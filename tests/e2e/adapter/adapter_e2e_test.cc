/*
 * End-to-end tests that start a real adapter process under a temporary root and check it from
 * outside: through the `-l` listing of nimbrovacmd, the adapter's info command, its log, and the
 * name links it leaves under the root. Mounts are sent from a child process built from a TestMount
 * description, and the tests check acceptance or refusal. CloneCdMount builds one description that
 * uses every block, and the parameterised refusal suite spoils one field of it per case. Some
 * tests also stop, kill or fork processes to see how the adapter treats stale names, pid files and
 * stalled clients.
 */
#include "harness.h"

#include "adapter/link.h"
#include "common/bytes.h"
#include "platform/posix/system_root.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbrova::e2e {
namespace {

// Each byte becomes two lowercase digits, high nibble first, so {0xA2, 0x05} gives "a2" "05"; the
// tests compare this with the hex strings the info command reports.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

// A file of the given size whose bytes are not all alike.
std::string MakeFile(const TempRoot& root, const std::string& name, std::size_t size) {
  // The file goes in the root's scratch directory, so it is created per test.
  const std::string path = root.scratch() + "/" + name;
  std::string content(size, '\0');
  // Byte i is (i * 7 + 3) truncated to a char, e.g. byte 0 is 3, byte 1 is 10 and byte 37 is 262,
  // stored as 6.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// An ISO made by xorriso, mounted as a plain image on a drive.
std::string MountIso(const TempRoot& root, std::uint32_t driveIndex, const std::string& name) {
  const std::string iso = root.scratch() + "/" + name;
  EXPECT_TRUE(MakeIso(iso, {{"README.TXT", "a disc made for the adapter's tests\n"}}));
  // The sector count is the ISO's size in whole 2048-byte sectors; a remainder would be dropped.
  const auto sectors = static_cast<std::uint32_t>(FileSize(iso) / 2048);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value; a
  // failed mount still returns the path and fails the test.
  EXPECT_EQ(MountInChild(root, driveIndex, TestMount::PlainImage(iso, sectors)), MountOutcome::kAccepted);
  return iso;
}

// The second drive finds every later letter taken, so its line has no letter and, being empty, no
// image path.
TEST(AdapterE2eTest, ListShowsEachDriveWithItsLetterAndImage) {
  TempRoot root;
  // Every letter after D: already belongs to a disk, so the second drive gets none.
  for (char letter = 'E'; letter <= 'Z'; ++letter) {
    // Each letter links to a volume numbered by its distance from A, e.g. E: to HarddiskVolume4
    // and Z: to HarddiskVolume25.
    root.Link(std::string(1, letter) + ":", "\\Device\\HarddiskVolume" + std::to_string(letter - 'A'));
  }
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 2)) << adapter.Log();
  EXPECT_EQ(root.Target("D:"), "\\Device\\CdRom0");
  const std::string iso = MountIso(root, 0, "x.iso");

  const RunResult list = RunNimbrovacmd(root, {"-l"});
  EXPECT_EQ(list.out, "1 D: " + iso + "\n2 2 \n");
  EXPECT_EQ(list.exitCode, 0);
}

TEST(AdapterE2eTest, ListPrintsNothingWithoutAnAdapter) {
  TempRoot root;
  // With no adapter started, `-l` prints nothing at all rather than an error line.
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "");
  // Nor when the only adapter was killed and left its names behind.
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 1)) << adapter.Log();
  // Kill leaves the adapter's names in place, as the next check shows, so the empty listing proves
  // that `-l` does not trust leftover links.
  adapter.Kill();
  EXPECT_EQ(root.Target("Scsi0:"), "\\Device\\Scsi\\nimbrova0");
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "");
}

// An adapter that has stopped answering (here stopped with SIGSTOP: its sockets still take
// connections, nobody answers) is given up after the query time limit of two seconds per
// device (its three drives' letters and the adapter itself), not the minute a mount may
// take; -l then lists nothing.
TEST(AdapterE2eTest, ListGivesUpOnAHungAdapter) {
  TempRoot root;
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 3)) << adapter.Log();
  // SIGSTOP keeps the process and its sockets alive but stops it from answering.
  ASSERT_EQ(::kill(adapter.pid(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  const RunResult list = RunNimbrovacmd(root, {"-l"});
  const auto waited = std::chrono::steady_clock::now() - started;
  ::kill(adapter.pid(), SIGCONT);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.exitCode, 0);
  // Fifteen seconds is well above the time the query limits allow and well below a mount's minute.
  EXPECT_LT(waited, std::chrono::seconds(15)) << "a query waited as long as a mount may";
  // Awake again, the adapter answers as before.
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: \n2 E: \n3 F: \n");
}

// A CloneCD-like description with every block: two data runs around an unstored gap, a
// full TOC, CD-TEXT and a subchannel file.
TestMount CloneCdMount(const TempRoot& root) {
  TestMount mount;
  // The image holds 300 raw sectors of 2352 bytes: 200 for the first extent and 100 for the last,
  // which starts at 200 * 2352.
  mount.imagePath = MakeFile(root, "disc.img", 300 * 2352);
  mount.subchannelPath = MakeFile(root, "disc.sub", 300 * 96);
  mount.imageKind = kImageKindCloneCd;
  mount.dataScrambled = 1;
  mount.sectorSize = 2352;
  mount.sessionCount = 2;
  // 11700 is the end sector of the last extent; the ExtentOutsideTheDisc case lowers it by one to
  // make that extent end after the disc.
  mount.sectorCount = 11700;
  mount.hasExtentTable = true;
  mount.extents = {{kSectorModeMode1, 0x0F, 0, 0, 200, 2352, 0},
                   {kSectorModeMode1, 0x0F, 0, 200, 11600, 0, 200 * 2352},
                   {kSectorModeMode2Form1, 0x0F, 0, 11600, 11700, 2352, 200 * 2352}};
  // Session 1: A0 (first track 1), A1, A2, track 1; session 2: track 2.
  mount.fullToc = {0x00, 0x39, 0x01, 0x02,
                   0x01, 0x14, 0x00, 0xA0, 0, 0, 0, 0, 1, 0x00, 0,
                   0x01, 0x14, 0x00, 0xA1, 0, 0, 0, 0, 1, 0, 0,
                   0x01, 0x14, 0x00, 0xA2, 0, 0, 0, 0, 0, 4, 50,
                   0x01, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 2, 0,
                   0x02, 0x14, 0x00, 0x02, 0, 0, 0, 0, 2, 36, 50};
  // A 4-byte header and two packs of 18 bytes make 40 bytes.
  mount.cdText.assign(4 + 2 * 18, 0);
  // The header's length counts every byte after the length field itself: 40 - 2 = 38.
  StoreBE16(mount.cdText.data(), static_cast<std::uint16_t>(mount.cdText.size() - 2));
  mount.cdText[4] = 0x80;   // TITLE
  // The second pack starts at byte 4 + 18 = 22, so its hex begins "8101", which is what the info
  // test checks.
  mount.cdText[22] = 0x81;  // PERFORMER
  mount.cdText[23] = 0x01;
  return mount;
}

TEST(AdapterE2eTest, AMountOutlivesItsClientAndReadsBackThroughInfo) {
  TempRoot root;
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 1)) << adapter.Log();
  const TestMount mount = CloneCdMount(root);
  ASSERT_EQ(MountInChild(root, 0, mount), MountOutcome::kAccepted) << adapter.Log();
  // The files are stat'ed before they are removed, so their device and inode can later be compared
  // with what the adapter reports.
  struct stat image {}, subchannel {};
  ASSERT_EQ(::stat(mount.imagePath.c_str(), &image), 0);
  ASSERT_EQ(::stat(mount.subchannelPath.c_str(), &subchannel), 0);
  // The adapter holds the files, not their names.
  std::filesystem::remove(mount.imagePath);
  std::filesystem::remove(mount.subchannelPath);

  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root, 0, &info)) << RunAdapterInfo(root, 0).err;
  // The info still reports the path given at mount, even though the file no longer exists under
  // that name.
  EXPECT_EQ(info.at("imagePath").get<std::string>(), mount.imagePath);
  EXPECT_EQ(info.at("imageKind"), 3u);
  EXPECT_EQ(info.at("mediaType"), 1u);
  EXPECT_EQ(info.at("sectorSize"), 2352u);
  EXPECT_EQ(info.at("sectorCount"), 11700u);
  EXPECT_EQ(info.at("sessionCount"), 2u);
  EXPECT_EQ(info.at("dataScrambled"), 1u);
  EXPECT_EQ(info.at("imageFile").at("device"), image.st_dev);
  EXPECT_EQ(info.at("imageFile").at("inode"), image.st_ino);
  EXPECT_EQ(info.at("imageFile").at("size"), 300u * 2352);
  const nlohmann::json& sub = info.at("kindData").at("subchannelFile");
  EXPECT_TRUE(sub.at("present").get<bool>());
  EXPECT_EQ(sub.at("inode"), subchannel.st_ino);

  ASSERT_EQ(info.at("extents").size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const nlohmann::json& e = info.at("extents").at(i);
    EXPECT_EQ(e.at("sectorMode"), mount.extents[i].sectorMode);
    EXPECT_EQ(e.at("rawParts"), mount.extents[i].rawParts);
    EXPECT_EQ(e.at("firstSector"), mount.extents[i].firstSector);
    EXPECT_EQ(e.at("endSector"), mount.extents[i].endSector);
    EXPECT_EQ(e.at("bytesPerSector"), mount.extents[i].bytesPerSector);
    EXPECT_EQ(e.at("fileOffset"), mount.extents[i].fileOffset);
  }
  EXPECT_EQ(info.at("fullToc").at("hex").get<std::string>(), Hex(mount.fullToc));
  // Five descriptors: A0, A1, A2 and track 1 in session 1, and track 2 in session 2; index 2 is
  // the A2 entry.
  ASSERT_EQ(info.at("fullToc").at("descriptors").size(), 5u);
  const nlohmann::json& a2 = info.at("fullToc").at("descriptors").at(2);
  EXPECT_EQ(a2.at("session"), 1u);
  EXPECT_EQ(a2.at("adr"), 1u);
  EXPECT_EQ(a2.at("control"), 4u);
  EXPECT_EQ(a2.at("point"), 0xA2u);
  EXPECT_EQ(a2.at("psec"), 4u);
  EXPECT_EQ(a2.at("pframe"), 50u);
  EXPECT_EQ(info.at("fullToc").at("descriptors").at(4).at("session"), 2u);
  EXPECT_EQ(info.at("cdText").at("hex").get<std::string>(), Hex(mount.cdText));
  ASSERT_EQ(info.at("cdText").at("packs").size(), 2u);
  EXPECT_EQ(info.at("cdText").at("packs").at(1).get<std::string>().substr(0, 4), "8101");

  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: " + mount.imagePath + "\n");
}

// Each case names itself for the test name, changes one thing in a valid CloneCD mount, and gives
// a piece of text that the adapter's log must contain.
struct RefusedMount {
  const char* name;
  void (*spoil)(TestMount& mount);
  const char* logged;
};

class AdapterRefusalE2eTest : public ::testing::TestWithParam<RefusedMount> {};

TEST_P(AdapterRefusalE2eTest, RefusesTheMountAndKeepsServing) {
  TempRoot root;
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 2)) << adapter.Log();
  // Drive 1 is given a disc first, so the test can show that refusing drive 0 leaves the other
  // drive and the process untouched.
  const std::string iso = MountIso(root, 1, "kept.iso");

  TestMount mount = CloneCdMount(root);
  GetParam().spoil(mount);
  EXPECT_EQ(MountInChild(root, 0, mount), MountOutcome::kRefused);
  EXPECT_NE(adapter.Log().find(GetParam().logged), std::string::npos) << adapter.Log();

  // The refused drive stays empty and the other keeps its disc.
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: \n2 E: " + iso + "\n");
  // Exit code 2 is the "holds no disc" answer, as InfoReportsAMissingAdapterOrDisc shows.
  EXPECT_EQ(RunAdapterInfo(root, 0).exitCode, 2);
  EXPECT_TRUE(adapter.running());
}

const RefusedMount kRefusedMounts[] = {
    {"AnotherProcess",
     [](TestMount& m) { m.processId = static_cast<std::uint32_t>(::getpid()); },
     "mount on drive 0 refused: processId "},
    // A process that inherited the connection names the one that connected.
    {"SentByAForkedProcess", [](TestMount& m) { m.writer = TestMount::Writer::kForkedProcess; },
     "mount on drive 0 refused: the request was sent by process "},
    {"StartedByAForkedProcess", [](TestMount& m) { m.writer = TestMount::Writer::kForkedProcessThenChild; },
     "mount on drive 0 refused: the request was sent by more than one process"},
    {"FinishedByAForkedProcess", [](TestMount& m) { m.writer = TestMount::Writer::kChildThenForkedProcess; },
     "mount on drive 0 refused: the request was sent by more than one process"},
    {"OverlongExtentCount", [](TestMount& m) { m.extentCountField = 0xFFFF; },
     "mount on drive 0 refused: extent count 65535"},
    {"ExtentOutsideTheFile", [](TestMount& m) { m.extents[2].fileOffset = 250 * 2352; },
     "mount on drive 0 refused: extent 2: data outside the file"},
    {"ExtentOutsideTheDisc", [](TestMount& m) { m.sectorCount = 11699; },
     "mount on drive 0 refused: extent 2: ends after the disc"},
    {"HandleNotOpen", [](TestMount& m) { m.imageHandle = 1000; },
     "mount on drive 0 refused: cannot take imageFile: pidfd_getfd of handle 1000"},
    {"TocLengthPastItsBlock", [](TestMount& m) { StoreBE16(m.fullToc.data(), 0xFFF0); },
     "mount on drive 0 refused: fullToc length 65520"},
};

// The case's name becomes the suffix of each test's name, e.g.
// Refusals/AdapterRefusalE2eTest.RefusesTheMountAndKeepsServing/HandleNotOpen.
INSTANTIATE_TEST_SUITE_P(Refusals, AdapterRefusalE2eTest, ::testing::ValuesIn(kRefusedMounts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterE2eTest, TheSenderMayWriteItsMountInParts) {
  TempRoot root;
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 1)) << adapter.Log();
  TestMount mount = CloneCdMount(root);
  // The same mount, written with more than one write call, must be put together by the adapter and
  // accepted.
  mount.writer = TestMount::Writer::kChildInTwoParts;
  EXPECT_EQ(MountInChild(root, 0, mount), MountOutcome::kAccepted) << adapter.Log();
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: " + mount.imagePath + "\n");
}

TEST(AdapterE2eTest, AnAdapterWithoutPtraceRightsRefusesTheMountAndSaysWhy) {
  // Starting the adapter under other user and group ids needs root, so the test skips elsewhere
  // instead of failing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the adapter as another user";
  TempRoot root;
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.StartAsUser(root, 1, 65534, 65534)) << adapter.Log();
  const std::string iso = root.scratch() + "/x.iso";
  ASSERT_TRUE(MakeIso(iso, {{"A.TXT", "a\n"}}));
  EXPECT_EQ(MountInChild(root, 0, TestMount::PlainImage(iso, static_cast<std::uint32_t>(FileSize(iso) / 2048))),
            MountOutcome::kRefused);
  // The log line is followed by a hint about why taking the handle failed, checked on its own
  // below.
  EXPECT_NE(adapter.Log().find("mount on drive 0 refused: cannot take imageFile: pidfd_getfd of handle "),
            std::string::npos)
      << adapter.Log();
  EXPECT_NE(adapter.Log().find("(the adapter needs ptrace rights over the client: run it as root)"),
            std::string::npos);
  // After the refusal, drive 1 is listed with its letter and no image.
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: \n");
}

TEST(AdapterE2eTest, StaleNamesOfAKilledAdapterAreReplaced) {
  TempRoot root;
  // A CD-ROM drive of another device holds D: and is never taken over.
  root.Link("D:", "\\Device\\CdRom9");
  AdapterProcess first;
  ASSERT_TRUE(first.Start(root, 1)) << first.Log();
  EXPECT_EQ(root.Target("E:"), "\\Device\\CdRom0");
  first.Kill();

  AdapterProcess second;
  ASSERT_TRUE(second.Start(root, 1)) << second.Log();
  // The killed adapter's port 0 is free again, so the new adapter claims it and its stale names.
  EXPECT_EQ(second.PortNumber(), 0);
  EXPECT_EQ(root.Target("D:"), "\\Device\\CdRom9");
  EXPECT_EQ(root.Target("E:"), "\\Device\\CdRom0");
  // D: still belongs to CdRom9, so the only drive is listed as E:.
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 E: \n");

  // A second live adapter takes the next port, not the first one's names.
  AdapterProcess third;
  ASSERT_TRUE(third.Start(root, 1)) << third.Log();
  // While the second adapter still runs, the third takes port 1 and the next free letter, F:.
  EXPECT_EQ(third.PortNumber(), 1);
  EXPECT_EQ(root.Target("F:"), "\\Device\\CdRom1");
}

TEST(AdapterE2eTest, SigtermTakesEveryNameAway) {
  TempRoot root;
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 3)) << adapter.Log();
  MountIso(root, 2, "x.iso");
  // A clean stop returns 0 and must leave both name directories empty, even with a disc mounted on
  // drive 2.
  EXPECT_EQ(adapter.Stop(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(root.path() + "/dosdevices"));
  EXPECT_TRUE(std::filesystem::is_empty(root.path() + "/devices"));
}

TEST(AdapterE2eTest, AStalledClientDoesNotHoldUpOthers) {
  TempRoot root;
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 1)) << adapter.Log();
  ::setenv("NIMBROVA_ROOT", root.path().c_str(), 1);
  // Slashes in the device name become "!" in the socket file's name.
  const int stalled = os::ConnectUnixSocket(root.path() + "/devices/!Device!Scsi!nimbrova0");
  ASSERT_GE(stalled, 0);
  // Half a Ping frame: the adapter waits for the rest of it.
  std::uint8_t frame[12 + 16] = {};
  StoreLE32(frame, kControlIoctl);
  StoreLE32(frame + 4, 16);
  StoreLE32(frame + 8, 16);
  StoreLE32(frame + 12, kControlMagic);
  StoreLE32(frame + 20, 0);
  // Only 14 of the 28 bytes are sent: the 12-byte header and 2 bytes of the payload.
  ASSERT_EQ(::write(stalled, frame, 14), 14);

  // Another client is still served while the first one's frame is incomplete.
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: \n");

  // The rest of the frame completes the stalled request, which must then be answered as usual.
  ASSERT_EQ(::write(stalled, frame + 14, sizeof(frame) - 14), static_cast<ssize_t>(sizeof(frame) - 14));
  std::uint8_t answer[12 + 16];
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so the loop reads until all 28 answer bytes have
  // arrived and fails on end of stream or error.
  while (got < sizeof(answer)) {
    const ssize_t n = ::read(stalled, answer + got, sizeof(answer) - got);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(LoadLE32(answer), 1u);  // success
  // The answer's third header word carries the 16-byte payload length.
  EXPECT_EQ(LoadLE32(answer + 8), 16u);
  ::close(stalled);
}

TEST(AdapterE2eTest, DriveConfigurationAddsAndRemovesDrivesWithTheirNames) {
  TempRoot root;
  AdapterProcess adapter;
  // An adapter with zero drives is listed with no lines.
  ASSERT_TRUE(adapter.Start(root, 0)) << adapter.Log();
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "");
  ::setenv("NIMBROVA_ROOT", root.path().c_str(), 1);
  SetAdapterNumberCache(-1);
  const os::Handle handle = FindAdapter();
  ASSERT_NE(handle, os::kInvalidHandle);
  std::uint8_t request[kSetDriveConfigurationLength] = {};
  // Byte 16 sets how many drives there are: 3 gives D:, E: and F:, 1 gives only D:, and 10 is
  // refused.
  request[16] = 3;
  request[18] = 1;
  ASSERT_TRUE(SendControlRequest(handle, request, sizeof(request), kFunctionSetDriveConfiguration, 0));
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: \n2 E: \n3 F: \n");
  request[16] = 1;
  ASSERT_TRUE(SendControlRequest(handle, request, sizeof(request), kFunctionSetDriveConfiguration, 0));
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: \n");
  // Dropping drives also removes their letters' links, which leaves the target empty.
  EXPECT_EQ(root.Target("E:"), "");
  request[16] = 10;
  EXPECT_FALSE(SendControlRequest(handle, request, sizeof(request), kFunctionSetDriveConfiguration, 0));
  os::CloseHandle(handle);
}

TEST(AdapterE2eTest, DetachedServiceStartsAndStops) {
  TempRoot root;
  // With --detach the start command returns once the service runs, and it leaves a pid file.
  const RunResult start = RunProgram({AdapterPath(), "--root", root.path(), "--drives", "1", "--detach"}, "");
  ASSERT_EQ(start.exitCode, 0) << start.err;
  const std::string pidFile = root.path() + "/state/nimbrova-adapter.pid";
  EXPECT_GT(FileSize(pidFile), 0);
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: \n");

  const RunResult stop = RunProgram({AdapterPath(), "stop", "--root", root.path()}, "");
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  // A size of -1 means the pid file is gone.
  EXPECT_EQ(FileSize(pidFile), -1);
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "");
  // Stopping also removes the adapter's Scsi0: name.
  EXPECT_EQ(root.Target("Scsi0:"), "");
}

// A second detached start on the same root fails with one clear line while the first
// runs: it claims no names and leaves the first one's pid file, so the first can still be
// stopped.
TEST(AdapterE2eTest, SecondDetachedStartOnOneRootFails) {
  TempRoot root;
  const std::vector<std::string> start = {AdapterPath(), "--root", root.path(), "--drives", "1", "--detach"};
  const RunResult first = RunProgram(start, "");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string pidFile = root.path() + "/state/nimbrova-adapter.pid";
  std::string recorded;
  // The first line of the pid file is the running adapter's process number, which the second start
  // must quote in its error.
  std::getline(std::ifstream(pidFile), recorded);

  const RunResult second = RunProgram(start, "");
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err, "nimbrova-adapter: an adapter already runs for this root (process " + recorded +
                            "); it keeps " + pidFile + "\n");
  std::string after;
  std::getline(std::ifstream(pidFile), after);
  EXPECT_EQ(after, recorded);
  // A second port name would mean the failed start had claimed names.
  EXPECT_EQ(root.Target("Scsi1:"), "");
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: \n");

  const RunResult stop = RunProgram({AdapterPath(), "stop", "--root", root.path()}, "");
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "");
  EXPECT_EQ(root.Target("Scsi0:"), "");
}

TEST(AdapterE2eTest, StopLeavesAloneTheProcessALeftoverPidFileNames) {
  TempRoot root;
  // A detached service that was killed leaves its pid file; its number now belongs to
  // another process (here a child of the test).
  const pid_t other = ::fork();
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  std::filesystem::create_directories(root.path() + "/state");
  const std::string pidFile = root.path() + "/state/nimbrova-adapter.pid";
  std::ofstream(pidFile) << other << "\n";

  const RunResult stop = RunProgram({AdapterPath(), "stop", "--root", root.path()}, "");
  // Stop still succeeds and removes the pid file, but must not signal the process it names.
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(FileSize(pidFile), -1);
  int status = 0;
  // With WNOHANG, waitpid returns 0 only while the child has not ended.
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0);  // still running
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
}

TEST(AdapterE2eTest, InfoReportsAMissingAdapterOrDisc) {
  TempRoot root;
  const RunResult none = RunAdapterInfo(root, 0);
  // Exit 1 means no adapter answered at all; exit 2 means the drive is empty; and 64 means the
  // index does not name a drive.
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "nimbrova-adapter: no adapter answers\n");
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 1)) << adapter.Log();
  const RunResult empty = RunAdapterInfo(root, 0);
  EXPECT_EQ(empty.exitCode, 2);
  EXPECT_EQ(empty.err, "nimbrova-adapter: drive 0 holds no disc\n");
  EXPECT_EQ(RunAdapterInfo(root, 9).exitCode, 64);  // not a drive index
}

}  // namespace
}  // namespace nimbrova::e2e
