// -xi and -xu with the real programs in a temporary system root: the root stands in for
// the machine, so the driver file goes to <root>/lib/nimbrova and systemd is left alone.
// Each run gets a temporary folder of its own for the extracted package.
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace nimbrova::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kInstallNotAdmin = "Error: You must be logged in as an administrator when installing driver.\n";
const std::string kUninstallNotAdmin = "Error: You must be logged in as an administrator when uninstalling driver.\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DriverInstallTest : public testing::Test {
 protected:
  void SetUp() override {
    // Installing needs an administrator, and mounting needs the adapter to have ptrace
    // rights over the client: the suite runs as root, as CI runs it.
    ASSERT_EQ(::geteuid(), 0u) << "installing the driver needs root: run the tests as root";
    temp_ = root_.scratch() + "/tmp";
    fs::create_directories(temp_);
  }
  void TearDown() override {
    if (::geteuid() == 0) RunProgram({AdapterPath(), "stop", "--root", root_.path()}, root_.path());
  }

  std::string State(const std::string& name) const { return root_.path() + "/state/" + name; }
  std::string DriverFile() const { return root_.path() + "/lib/nimbrova/nimbrova-adapter"; }
  std::string Full(const std::string& name) const { return root_.scratch() + "/" + name; }

  RunResult Run(const std::vector<std::string>& arguments, const std::string& input = std::string()) {
    std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + temp_, NimbrovacmdPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult result = RunProgram(argv, root_.path(), input, 60);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result;
  }

  // The process recorded in the pid file, or 0.
  long AdapterPid() const {
    std::ifstream file(State("nimbrova-adapter.pid"));
    long pid = 0;
    file >> pid;
    return pid;
  }
  // A process that has ended but whose parent (the system's first process, for a detached
  // adapter) has not collected it yet counts as gone.
  bool Running(long pid) const {
    if (pid <= 0) return false;
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z' && stat[name + 2] != 'X';
  }
  std::string Executable(long pid) const { return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"); }

  std::set<std::string> Entries(const std::string& folder) const {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }
  void WriteFile(const std::string& path, const std::string& content) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  bool HoldsDisc(int drive) { return RunAdapterInfo(root_, drive).exitCode == 0; }
  std::string MountLine(const std::string& image, bool succeed) const {
    return "Mount " + Full(image) + " to drive 1" + (succeed ? " succeed\n" : " failed\n");
  }
  void MakeImage(const std::string& name) { ASSERT_TRUE(MakeIso(Full(name), {{"readme.txt", "driver test"}})); }

  // What -xu must leave behind: no service, device node, INF copy, driver file, running
  // adapter or name of one.
  void ExpectNothingInstalled() {
    EXPECT_EQ(Entries(State("devnodes")), std::set<std::string>{});
    EXPECT_EQ(Entries(State("inf")), std::set<std::string>{});
    EXPECT_EQ(Entries(State("services")), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(DriverFile()));
    EXPECT_FALSE(fs::exists(State("nimbrova-adapter.pid")));
    EXPECT_EQ(Entries(root_.path() + "/dosdevices"), std::set<std::string>{});
  }

  TempRoot root_;
  std::string temp_;
};

// -xi on a clean root installs and starts the adapter, a mount then works without an
// adapter started by hand, a second -xi changes nothing, and -xu takes it all away.
TEST_F(DriverInstallTest, InstallMountInstallAgainUninstall) {
  RunResult install = Run({"-xi"});
  EXPECT_EQ(install.out, "");
  EXPECT_EQ(install.err, "");

  // The device node, the driver store's copy of the INF and the service record.
  EXPECT_EQ(ReadWholeFile(State("devnodes/0000")),
            "InstanceId=ROOT\\SCSIADAPTER\\0000\nClass=SCSIAdapter\nClassGUID={4D36E97B-E325-11CE-BFC1-08002BE10318}\n"
            "HardwareID=root\\nimbrova\nDriver=oem0.inf\nService=nimbrova\n");
  EXPECT_EQ(ReadWholeFile(State("inf/oem0.inf")), ReadWholeFile(NIMBROVA_PACKAGE_INF));
  EXPECT_EQ(ReadWholeFile(State("services/nimbrova")),
            "Name=nimbrova\nServiceType=1\nStartType=3\nErrorControl=0\nLoadOrderGroup=SCSI Miniport\n"
            "ServiceBinary=" + DriverFile() + "\nUnit=\n");
  // The driver file is the adapter the program carries, and it is the one that runs.
  EXPECT_EQ(ReadWholeFile(DriverFile()), ReadWholeFile(AdapterPath()));
  EXPECT_EQ(fs::status(DriverFile()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  const long pid = AdapterPid();
  ASSERT_TRUE(Running(pid));
  EXPECT_EQ(Executable(pid), DriverFile());
  // The extracted package is gone again.
  EXPECT_EQ(Entries(temp_), std::set<std::string>{});

  EXPECT_EQ(Run({"-l"}).out, "1 D: \n");
  MakeImage("x.iso");
  EXPECT_EQ(Run({"-m", Full("x.iso")}).out, MountLine("x.iso", true));
  EXPECT_TRUE(HoldsDisc(0));

  // The current version runs: nothing changes, no restart line, the disc stays.
  const std::string node = ReadWholeFile(State("devnodes/0000"));
  install = Run({"-xi"});
  EXPECT_EQ(install.out, "");
  EXPECT_EQ(AdapterPid(), pid);
  EXPECT_EQ(Entries(State("devnodes")), std::set<std::string>{"0000"});
  EXPECT_EQ(Entries(State("inf")), std::set<std::string>{"oem0.inf"});
  EXPECT_EQ(ReadWholeFile(State("devnodes/0000")), node);
  EXPECT_TRUE(HoldsDisc(0));

  // -xu unmounts, stops the adapter and leaves nothing behind.
  const RunResult uninstall = Run({"-xu"});
  EXPECT_EQ(uninstall.out, "");
  EXPECT_EQ(uninstall.err, "");
  EXPECT_FALSE(Running(pid));
  ExpectNothingInstalled();
}

// An adapter of an older driver (it answers 2100 in the older two-byte form) loses its
// images and is replaced by the packaged one; after that -xi finds the current version.
TEST_F(DriverInstallTest, OlderAdapterIsReplaced) {
  const RunResult started =
      RunProgram({AdapterPath(), "--root", root_.path(), "--detach", "--report-version", "2100"}, root_.path());
  ASSERT_EQ(started.exitCode, 0) << started.err;
  const long old = AdapterPid();
  ASSERT_TRUE(Running(old));
  MakeImage("x.iso");
  EXPECT_EQ(Run({"-m", Full("x.iso")}).out, MountLine("x.iso", true));

  const RunResult install = Run({"-xi"});
  EXPECT_EQ(install.out, "");
  EXPECT_FALSE(Running(old));
  const long replaced = AdapterPid();
  ASSERT_TRUE(Running(replaced));
  EXPECT_EQ(Executable(replaced), DriverFile());
  EXPECT_FALSE(HoldsDisc(0));
  EXPECT_EQ(Entries(State("devnodes")), std::set<std::string>{"0000"});

  EXPECT_EQ(Run({"-xi"}).out, "");
  EXPECT_EQ(AdapterPid(), replaced);
}

// No adapter answers: every node with the adapter's hardware id, in any case, is removed
// and one new node made; INF copies whose catalog is nimbrova.cat (with case) are
// uninstalled. Records of other devices and drivers stay.
TEST_F(DriverInstallTest, StaleNodesAndInfCopiesAreCleared) {
  WriteFile(State("devnodes/0003"), "InstanceId=ROOT\\SCSIADAPTER\\0003\nHardwareID=ROOT\\NIMBROVA\n");
  WriteFile(State("devnodes/0007"), "InstanceId=ROOT\\SCSIADAPTER\\0007\nHardwareID=root\\nimbrova,other\n");
  const std::string other = "InstanceId=ROOT\\SCSIADAPTER\\0001\nHardwareID=root\\otherdisk\n";
  WriteFile(State("devnodes/0001"), other);
  WriteFile(State("inf/oem4.inf"), "[Version]\r\nCatalogFile=nimbrova.cat\r\nDriverVer=01/01/2020,2.1.0.0\r\n");
  WriteFile(State("inf/oem5.inf"), "[Version]\r\nCatalogFile=NIMBROVA.CAT\r\n");
  WriteFile(State("inf/oem6.inf"), "[Version]\r\nCatalogFile=otherdisk.cat\r\n");

  EXPECT_EQ(Run({"-xi:0"}).out, "");
  EXPECT_EQ(Entries(State("devnodes")), (std::set<std::string>{"0000", "0001"}));
  EXPECT_EQ(ReadWholeFile(State("devnodes/0001")), other);
  EXPECT_EQ(Entries(State("inf")), (std::set<std::string>{"oem0.inf", "oem5.inf", "oem6.inf"}));
  EXPECT_TRUE(Running(AdapterPid()));

  EXPECT_EQ(Run({"-xu"}).out, "");
  EXPECT_EQ(Entries(State("devnodes")), std::set<std::string>{"0001"});
  EXPECT_EQ(Entries(State("inf")), (std::set<std::string>{"oem5.inf", "oem6.inf"}));
}

TEST_F(DriverInstallTest, UninstallWithNothingInstalledIsQuiet) {
  const RunResult result = Run({"-xu"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  ExpectNothingInstalled();
}

// An installation that fails says which step and why; the node registered before the
// failure stays for the next -xi to clear, and the package is deleted all the same.
TEST_F(DriverInstallTest, FailedInstallationIsReported) {
  WriteFile(root_.path() + "/lib", "a file where the driver's folder goes");
  const RunResult result = Run({"-xi"});
  EXPECT_EQ(result.out,
            "Error: The driver was not installed: installing the driver file failed with error 3: The system cannot "
            "find the path specified.\n");
  EXPECT_EQ(Entries(State("devnodes")), std::set<std::string>{"0000"});
  EXPECT_FALSE(fs::exists(State("nimbrova-adapter.pid")));
  EXPECT_EQ(Entries(temp_), std::set<std::string>{});

  fs::remove(root_.path() + "/lib");
  EXPECT_EQ(Run({"-xi"}).out, "");
  EXPECT_EQ(Entries(State("devnodes")), std::set<std::string>{"0000"});
  EXPECT_TRUE(Running(AdapterPid()));
}

// A mount that finds no adapter asks, and on OK installs through the relaunched copy
// (-xi:0; as root without sudo), then mounts on the adapter it started.
TEST_F(DriverInstallTest, MountWithoutAdapterInstallsItFirst) {
  MakeImage("x.iso");
  const RunResult result = Run({"-m", Full("x.iso")}, "ok\n");
  EXPECT_TRUE(Contains(result.err, "Answer: OK\n")) << result.err;
  EXPECT_EQ(result.out, MountLine("x.iso", true));
  EXPECT_TRUE(HoldsDisc(0));
  EXPECT_EQ(Executable(AdapterPid()), DriverFile());
}

// A user who is not an administrator is told so by the command line and nothing is
// touched.
TEST_F(DriverInstallTest, OrdinaryUserIsRefused) {
  const RunResult result = RunProgram(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", NimbrovacmdPath(), "-xi", "-xu"},
      root_.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, kInstallNotAdmin + kUninstallNotAdmin);
  EXPECT_EQ(result.err, "");
  ExpectNothingInstalled();
}

}  // namespace
}  // namespace nimbrova::e2e
