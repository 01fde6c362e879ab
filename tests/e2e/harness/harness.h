// End-to-end test harness: the real nimbrovacmd and nimbrova-adapter in a temporary
// system root.
//
//   TempRoot root;                              // a fresh root, removed at the end
//   AdapterProcess adapter;
//   ASSERT_TRUE(adapter.Start(root, 2));        // returns once Scsi0: answers
//   RunResult list = RunNimbrovacmd(root, {"-l"});
//   EXPECT_EQ(list.out, "1 D: \n2 E: \n");
//   TestMount mount = TestMount::PlainImage("/path/x.iso", sectors);
//   EXPECT_EQ(MountInChild(root, 0, mount), MountOutcome::kAccepted);
//   nlohmann::json info;
//   ASSERT_TRUE(ReadDiscInfo(root, 0, &info));  // nimbrova-adapter info --drive 0
//   EXPECT_EQ(info.at("sectorCount"), sectors);
//
// Binaries come from the build (NIMBROVA_E2E_NIMBROVACMD, NIMBROVA_E2E_ADAPTER), the
// third-party fixtures from the NIMBROVA_FIXTURES_DIR cache variable (tests/data of the
// source tree unless set otherwise). Link nimbrova_e2e_harness; it brings GoogleTest's
// assertions and nlohmann-json along.
#pragma once

#include "protocol/protocol.h"
#include "common/seek_point.h"

#include <array>
#include <filesystem>
#include <gtest/gtest.h>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nimbrova::e2e {

std::string NimbrovacmdPath();
std::string AdapterPath();
std::string FixturesDir();

// A temporary folder used as the system root ($NIMBROVA_ROOT of every program run
// through the harness), with a scratch folder for images beside it.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // A folder outside the root for the test's own files (images, listings).
  const std::string& scratch() const { return scratch_; }
  // dosdevices/name -> target (creates dosdevices/ when needed).
  void Link(const std::string& name, const std::string& target) const;
  void Unlink(const std::string& name) const;
  // The target of dosdevices/name, or empty.
  std::string Target(const std::string& name) const;

 private:
  std::string path_;
  std::string scratch_;
};

struct RunResult {
  int exitCode = -1;  // the exit status, or 128 + signal
  std::string out;
  std::string err;
  double seconds = 0;  // from the start to the end of the program
};

// Runs a program with $NIMBROVA_ROOT set to root (unset when root is empty), the given
// standard input, and both outputs captured. With a time limit (in seconds), a program
// still running then is killed (exit code 128 + SIGKILL).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& root,
              const std::string& standardInput = std::string(), double timeLimit = 0);
RunResult RunNimbrovacmd(const TempRoot& root, const std::vector<std::string>& arguments,
                         const std::string& standardInput = std::string(), double timeLimit = 0);

// A nimbrova-adapter process in the foreground, its standard error kept in a file.
class AdapterProcess {
 public:
  AdapterProcess() = default;
  ~AdapterProcess();
  AdapterProcess(const AdapterProcess&) = delete;
  AdapterProcess& operator=(const AdapterProcess&) = delete;

  // Starts `nimbrova-adapter --root ROOT --drives N` and waits until its ScsiN: name
  // answers; false (and the process gone) when it does not within a generous time.
  bool Start(const TempRoot& root, int drives = 1);
  // The same, as another user (the caller must be root): an adapter without ptrace
  // rights over its clients. The root folder is opened to everyone first.
  bool StartAsUser(const TempRoot& root, int drives, uid_t uid, gid_t gid);
  // SIGTERM and wait; the exit code (128 + signal when killed).
  int Stop();
  // SIGKILL and wait: the adapter leaves its names behind.
  void Kill();
  pid_t pid() const { return pid_; }
  // A number of /proc/PID/status ("VmHWM", its peak resident memory in KiB; "Threads"),
  // or -1.
  std::int64_t Status(const std::string& field) const;
  // How many descriptors it has open.
  std::int64_t OpenDescriptors() const;
  bool running() const { return pid_ > 0; }
  // Further arguments of every start (such as --export DIR).
  std::vector<std::string> arguments;
  // What it wrote to standard error so far.
  std::string Log() const;
  // The SCSI port it registered (from its log), or -1.
  int PortNumber() const;

 private:
  bool Launch(const TempRoot& root, int drives, int uid, int gid);
  pid_t pid_ = -1;
  std::string logPath_;
};

// `nimbrova-adapter info --drive N` on root.
RunResult RunAdapterInfo(const TempRoot& root, int driveIndex);

// Runs the info command and parses its answer: false when the command fails, or when its
// answer is not one JSON object whose numbers are all non-negative integers.
bool ReadDiscInfo(const TempRoot& root, int driveIndex, nlohmann::json* info);

// A mount description built by hand, sent from a child process that exits right after
// the call: what a loader would build, without the loaders. Files are opened by the
// child; blocks live in its heap.
struct TestMount {
  std::string imagePath;  // the path the adapter reports
  std::string filePath;   // the file opened as imageFile (imagePath when empty)
  std::string subchannelPath;  // imageKind 3: opened as subchannelFile when not empty
  std::uint8_t mediaType = kMediaTypeCd;
  std::uint8_t imageKind = kImageKindSingleFile;
  std::uint8_t sessionCount = 1;
  std::uint8_t dataScrambled = 0;
  std::uint16_t sectorSize = 0;
  std::uint32_t sectorCount = 0;
  bool hasExtentTable = false;
  std::vector<Extent> extents;
  std::vector<std::uint8_t> fullToc;  // the whole block; empty: none
  std::vector<std::uint8_t> cdText;
  // kindData as the loader fills it; the pointer fields of kinds 6, 7 and 8 are set to
  // the child's copies of chunks and seekPoints.
  std::array<std::uint8_t, kKindDataSize> kindData{};
  std::vector<ChunkEntry> chunks;
  std::vector<SeekPoint> seekPoints;
  // When set, fullToc points at the start of a read-only shared mapping of this file
  // instead (the mapping's pages are never touched by the child).
  std::string fullTocMappedFrom;

  // Faults for refusal tests.
  std::optional<std::uint32_t> processId;        // instead of the child's own id
  std::optional<std::uint16_t> extentCountField;  // instead of extents.size()
  std::optional<std::uint64_t> imageHandle;       // instead of the opened descriptor
  // Who writes the Mount frame on the connection the child opened: the child in one
  // call (kChild), the child in two parts, or a process the child forks after connecting
  // for the whole frame or one half of it. The request names the child all the same.
  // Between two parts the child makes a round trip on another connection, so that the
  // adapter has read the first part before the second is written.
  enum class Writer { kChild, kChildInTwoParts, kForkedProcess, kForkedProcessThenChild, kChildThenForkedProcess };
  Writer writer = Writer::kChild;

  // A plain image: one data track of 2048-byte sectors, no extent table.
  static TestMount PlainImage(const std::string& path, std::uint32_t sectors);
};

enum class MountOutcome { kAccepted, kRefused, kNoAdapter, kChildFailed };

// A child that opens the files, builds the MountRequest and sends it with function 5 on
// the adapter that root names. A child not waited for is killed at the end.
class MountChild {
 public:
  MountChild(const TempRoot& root, std::uint32_t driveIndex, const TestMount& mount);
  ~MountChild();
  MountChild(const MountChild&) = delete;
  MountChild& operator=(const MountChild&) = delete;
  // Waits for the child's outcome.
  MountOutcome Wait();

 private:
  pid_t pid_ = -1;
};

// A MountChild waited for at once.
MountOutcome MountInChild(const TempRoot& root, std::uint32_t driveIndex, const TestMount& mount);

// An ISO 9660 image made by xorriso from the given files (name -> content); false when
// xorriso fails.
bool MakeIso(const std::string& path, const std::map<std::string, std::string>& files);

// The size of a file, or -1.
std::int64_t FileSize(const std::string& path);

// The whole of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Where two byte strings first differ, for a readable failure instead of megabytes.
std::string FirstDifference(const std::string& a, const std::string& b);

// The tracks cd-info lists ("  N: MM:SS:FF  LSN type ..."), the lead-out as 170: each
// number with its LSN and whether it is a data track.
struct CdInfoTrack {
  std::int64_t lsn = 0;
  bool data = false;
};
std::map<int, CdInfoTrack> CdInfoTracks(const std::string& cdInfoOutput);

// The texts of a CD-TEXT block (an object with its "hex", as the info command and READ
// TOC format 5 give it) as "TYPE TRACK text" lines, read the way a drive's host reads
// them (each pack's CRC and sequence number checked), then "size" and the
// size-information bytes in hex.
std::vector<std::string> CdTextLines(const nlohmann::json& cdText);

// A test in a fresh root, run in the root's scratch folder, with an adapter of two drives
// started: what mounting images and reading them back needs.
class ReadBackFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file of the scratch folder by its full path.
  std::string Full(const std::string& name) const { return here_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;
  // A tool from PATH, run in the scratch folder; it must succeed.
  RunResult Tool(const std::vector<std::string>& arguments) const;
  // nimbrovacmd -m:DRIVE image, which must succeed (drive counts from 1).
  void Mount(const std::string& image, int drive = 1) const;
  // nimbrova-adapter read --drive N <arguments> into a file of the scratch folder.
  RunResult RunRead(const std::vector<std::string>& arguments, int drive = 0) const;
  // The same, which must succeed: the bytes read.
  std::string Read(const std::vector<std::string>& arguments, int drive = 0) const;
  // The adapter's READ TOC answer of a drive (nimbrova-adapter toc) as JSON; format 0
  // lists "tracks" with "track", "lba" (or "min", "sec", "frame" with msf) and "control".
  nlohmann::json ReadToc(int format, bool msf = false, int drive = 0) const;

  TempRoot root_;
  AdapterProcess adapter_;

 private:
  std::filesystem::path previous_;
  std::string here_;
};

}  // namespace nimbrova::e2e
