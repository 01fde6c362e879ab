/*
 * Tests RunCommandLine by handing it a RecordingOperations that logs each call as one line of text
 * and answers with the values a test sets. RunWith builds a UTF-16 argv with "nimbrovacmd" first
 * and a closing null, captures standard output, and returns the call log, the output and the exit
 * code. Most cases are rows of kWalkCases: arguments, administrator and restart settings, the
 * expected log and the expected output pieces, where kUsageMarker expands to the text of
 * banner_usage.txt. Three separate tests cover a failed installation report, an empty command line
 * and a failed system check.
 */
#include "cli/command_line.h"

#include "common/strings.h"
#include "platform/system.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

// Records every call in order as one line of text.
class RecordingOperations final : public CommandOperations {
 public:
  // Returned by CheckSystemRequirements; false must stop the walk before any argument is read.
  bool systemOk = true;
  bool administrator = true;
  // When true, InstallDriver sets *restartRequired to 1; UninstallDriver never touches it.
  bool installNeedsRestart = false;
  // Compared whole against a case's list, so an extra, missing or reordered call fails the case.
  std::vector<std::string> calls;

  bool CheckSystemRequirements() override {
    calls.push_back("CheckSystemRequirements");
    return systemOk;
  }
  bool IsUserAdministrator() override {
    calls.push_back("IsUserAdministrator");
    return administrator;
  }
  void ListDrives() override { calls.push_back("ListDrives"); }
  // Understands one digit (drive n is index n - 1) or one letter (index 100 + letter, so
  // that a letter's index is visibly different from a number's).
  bool ParseDriveDesignation(const char16_t* designation, std::int32_t* driveIndex) override {
    // Logged before any check, so a designation that is then refused still shows, e.g.
    // "ParseDriveDesignation(zz)".
    calls.push_back("ParseDriveDesignation(" + Utf16ToUtf8(designation) + ")");
    const char16_t c = FoldAsciiLower(designation[0]);
    // designation[1] is read only when the first unit is not the terminator. "zz" fails here and
    // leaves the index from an earlier "-m:4" (3) in place; an empty designation also fails, so
    // the walk keeps -1.
    if (c == 0 || designation[1] != 0) return false;
    if (c >= u'1' && c <= u'9') {
      *driveIndex = c - u'1';
      return true;
    }
    if (c >= u'a' && c <= u'z') {
      *driveIndex = 100 + (c - u'a');
      return true;
    }
    return false;
  }
  int RunDriveCommand(bool mount, std::int32_t driveIndex, const char16_t* imagePath) override {
    // A null path is written as "null" so that no path and an empty path give different lines.
    calls.push_back(std::string("RunDriveCommand(") + (mount ? "mount" : "unmount") + "," +
                    std::to_string(driveIndex) + "," + (imagePath ? Utf16ToUtf8(imagePath) : "null") + ")");
    return 1;
  }
  void InstallDriver(std::uint32_t* restartRequired, WindowHandle owner, DriverFailure* failure) override {
    // The owner is logged as a number, telling the default desktop window apart from one named
    // after "-xi:".
    calls.push_back("InstallDriver(" + std::to_string(owner) + ")");
    if (installNeedsRestart) *restartRequired = 1;
    *failure = installFailure;
  }
  // Copied into *failure on every InstallDriver; stays default-constructed unless a test sets it.
  DriverFailure installFailure;
  // Leaves the flag alone, so a restart message after -xu shows the flag kept from -xi.
  void UninstallDriver(std::uint32_t*) override { calls.push_back("UninstallDriver"); }
};

// Read in binary so the expected text, line endings included, is compared byte for byte; a file
// that cannot be opened yields an empty string.
std::string BannerAndUsage() {
  std::ifstream file(NIMBROVA_CLI_EXPECTED_DIR "/banner_usage.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct RunResult {
  std::vector<std::string> calls;
  std::string output;
  int exitCode;
};

// Runs the command line with "nimbrovacmd" and the given arguments (UTF-8), capturing
// standard output.
RunResult RunWith(RecordingOperations& ops, const std::vector<std::string>& arguments) {
  // The program name is argv[0], so the walk sees the given arguments from index 1 on.
  std::vector<std::u16string> wide{u"nimbrovacmd"};
  for (const std::string& argument : arguments) wide.push_back(Utf8ToUtf16(argument));
  std::vector<const char16_t*> argv;
  // The pointers point into wide, which is not changed again before RunCommandLine returns.
  for (const std::u16string& argument : wide) argv.push_back(argument.c_str());
  // Closes argv as a runtime does; argc counts only the strings before it.
  argv.push_back(nullptr);
  // Only standard output is captured; message boxes and windows are not part of result.output.
  testing::internal::CaptureStdout();
  const int exitCode = RunCommandLine(static_cast<int>(wide.size()), argv.data(), ops);
  // ops.calls is copied into the result.
  return {ops.calls, testing::internal::GetCapturedStdout(), exitCode};
}

const std::string kInstallNotAdmin =
    "Error: You must be logged in as an administrator when installing driver.\n";
const std::string kInstallRestart = "You must restart your computer to finish installing driver.\n";
const std::string kUninstallNotAdmin =
    "Error: You must be logged in as an administrator when uninstalling driver.\n";
const std::string kUninstallRestart = "You must restart your computer to finish uninstalling driver.\n";
// Matched whole against each expected piece in the test body, never inside one.
const std::string kUsageMarker = "<banner and usage>";

struct WalkCase {
  const char* name;
  std::vector<std::string> arguments;
  bool administrator;
  bool installNeedsRestart;
  std::vector<std::string> calls;
  // Expected output; kUsageMarker stands for the whole banner and usage text.
  std::vector<std::string> output;
};

// One unit over the 259 named in kPathTooLong; kLongestPath is the longest argument still taken.
const std::string kLongPath(260, 'p');
const std::string kPathTooLong = "Error: The image path is longer than 259 characters, nothing was done.\n";
const std::string kLongestPath(259, 'p');
// The owner InstallDriver gets when "-xi" names none, as the number the log shows.
const std::string kDesktop = std::to_string(os::GetDesktopWindow());

// Each row reads: name, arguments, administrator, installNeedsRestart, expected calls, expected
// output pieces. An empty output list means nothing may be printed.
const WalkCase kWalkCases[] = {
    {"HelpSwitchesPrintAndGoOn", {"-H", "/?", "-l"}, true, false,
     {"CheckSystemRequirements", "ListDrives"}, {kUsageMarker, kUsageMarker}},
    {"ListThenBarePathMounts", {"-l", "c:\\x.iso"}, true, false,
     {"CheckSystemRequirements", "ListDrives", "RunDriveCommand(mount,-1,c:\\x.iso)"}, {}},
    {"LastCommandWinsDriveStays", {"-m:2", "-u"}, true, false,
     {"CheckSystemRequirements", "ParseDriveDesignation(2)", "RunDriveCommand(unmount,1,null)"}, {}},
    {"UpperCaseSwitchAndLetter", {"-M:D", "c:\\x.iso"}, true, false,
     {"CheckSystemRequirements", "ParseDriveDesignation(D)", "RunDriveCommand(mount,103,c:\\x.iso)"}, {}},
    {"LowerCaseSwitchAndLetter", {"-m:d", "c:\\x.iso"}, true, false,
     {"CheckSystemRequirements", "ParseDriveDesignation(d)", "RunDriveCommand(mount,103,c:\\x.iso)"}, {}},
    {"SlashSwitch", {"/u:3"}, true, false,
     {"CheckSystemRequirements", "ParseDriveDesignation(3)", "RunDriveCommand(unmount,2,null)"}, {}},
    {"AbsolutePathIsNotASwitch", {"-m:2", "/srv/images/x.iso"}, true, false,
     {"CheckSystemRequirements", "ParseDriveDesignation(2)", "RunDriveCommand(mount,1,/srv/images/x.iso)"}, {}},
    {"MountWordReadsAsM", {"-mount", "x"}, true, false,
     {"CheckSystemRequirements", "RunDriveCommand(mount,-1,x)"}, {}},
    {"MountWithoutColonParsesNothing", {"-m2", "x"}, true, false,
     {"CheckSystemRequirements", "RunDriveCommand(mount,-1,x)"}, {}},
    {"NotUnderstoodDesignationKeepsEarlierDrive", {"-m:4", "-m:zz", "x"}, true, false,
     {"CheckSystemRequirements", "ParseDriveDesignation(4)", "ParseDriveDesignation(zz)",
      "RunDriveCommand(mount,3,x)"}, {}},
    {"EmptyDesignationIsPassed", {"-u:"}, true, false,
     {"CheckSystemRequirements", "ParseDriveDesignation()", "RunDriveCommand(unmount,-1,null)"}, {}},
    {"UnmountByPath", {"-u", "c:\\x.iso"}, true, false,
     {"CheckSystemRequirements", "RunDriveCommand(unmount,-1,c:\\x.iso)"}, {}},
    {"LaterPathReplacesEarlier", {"a.iso", "b.iso"}, true, false,
     {"CheckSystemRequirements", "RunDriveCommand(mount,-1,b.iso)"}, {}},
    {"InstallAndUninstallKeepRestartFlag", {"-xi", "-xu"}, true, true,
     {"CheckSystemRequirements", "IsUserAdministrator", "InstallDriver(" + kDesktop + ")",
      "IsUserAdministrator", "UninstallDriver"},
     {kInstallRestart, kUninstallRestart}},
    {"InstallWithoutRestart", {"-XI"}, true, false,
     {"CheckSystemRequirements", "IsUserAdministrator", "InstallDriver(" + kDesktop + ")"}, {}},
    {"InstallOwnerFromSwitch", {"-xi:0"}, true, false,
     {"CheckSystemRequirements", "IsUserAdministrator", "InstallDriver(0)"}, {}},
    {"InstallOwnerNumber", {"-xi:1234"}, true, false,
     {"CheckSystemRequirements", "IsUserAdministrator", "InstallDriver(1234)"}, {}},
    {"NotAdministrator", {"-xi", "-xu"}, false, true,
     {"CheckSystemRequirements", "IsUserAdministrator", "IsUserAdministrator"},
     {kInstallNotAdmin, kUninstallNotAdmin}},
    {"UnknownSwitchesIgnored", {"-", "/", "-z", "-x", "-xq", "-?x"}, true, false,
     {"CheckSystemRequirements"}, {kUsageMarker}},
    {"TooLongArgumentIgnored", {kLongPath}, true, false, {"CheckSystemRequirements"}, {}},
    {"TooLongArgumentKeepsEarlierPath", {"a.iso", kLongPath}, true, false,
     {"CheckSystemRequirements", "RunDriveCommand(mount,-1,a.iso)"}, {}},
    // With -m or -u, a path that cannot be taken stops the command: "-u LONG" must not
    // become "-u", which unmounts every drive.
    {"TooLongPathStopsAnUnmount", {"-u", kLongPath}, true, false, {"CheckSystemRequirements"}, {kPathTooLong}},
    {"TooLongPathStopsAMount", {"-m:1", kLongPath}, true, false,
     {"CheckSystemRequirements", "ParseDriveDesignation(1)"}, {kPathTooLong}},
    {"TooLongLastPathWinsOverAnEarlierOne", {"-u", "a.iso", kLongPath}, true, false,
     {"CheckSystemRequirements"}, {kPathTooLong}},
    {"PathAfterTheTooLongOneIsTaken", {"-u", kLongPath, "a.iso"}, true, false,
     {"CheckSystemRequirements", "RunDriveCommand(unmount,-1,a.iso)"}, {}},
    {"LongestPathTaken", {kLongestPath}, true, false,
     {"CheckSystemRequirements", "RunDriveCommand(mount,-1," + kLongestPath + ")"}, {}},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class CommandLineWalk : public testing::TestWithParam<WalkCase> {};

// A fresh RecordingOperations per case keeps one case's log out of the next.
TEST_P(CommandLineWalk, CallsAndOutput) {
  const WalkCase& c = GetParam();
  RecordingOperations ops;
  ops.administrator = c.administrator;
  ops.installNeedsRestart = c.installNeedsRestart;
  const RunResult result = RunWith(ops, c.arguments);
  std::string expectedOutput;
  // A case that prints the usage twice, as "-H /?" does, lists the marker twice and expects the
  // file's text twice in a row.
  for (const std::string& piece : c.output) expectedOutput += piece == kUsageMarker ? BannerAndUsage() : piece;
  EXPECT_EQ(result.calls, c.calls);
  EXPECT_EQ(result.output, expectedOutput);
  // Every case, including refused ones, must end with exit code 0.
  EXPECT_EQ(result.exitCode, 0);
}

// The row's name becomes the test name, so names stay unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineWalk, testing::ValuesIn(kWalkCases),
                         [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// An installation that failed names its step and the system's text, before the restart
// line that an earlier step may still have asked for.
TEST(CommandLine, FailedInstallationIsReported) {
  RecordingOperations ops;
  ops.administrator = true;
  ops.installNeedsRestart = true;
  // The step text and the error code go into the message shown below, with the system's text for
  // the code.
  ops.installFailure = DriverFailure{"starting the adapter", os::kErrorFileNotFound};
  const RunResult result = RunWith(ops, {"-xi"});
  EXPECT_EQ(result.output,
            "Error: The driver was not installed: starting the adapter failed with error 2: The system cannot find "
            "the file specified.\n"
            "You must restart your computer to finish installing driver.\n");
}

TEST(CommandLine, NoArgumentsPrintsBannerAndUsageWithoutChecks) {
  RecordingOperations ops;
  const RunResult result = RunWith(ops, {});
  // With no arguments not even the system check runs.
  EXPECT_TRUE(result.calls.empty());
  EXPECT_EQ(result.output, BannerAndUsage());
  EXPECT_EQ(result.exitCode, 0);
}

TEST(CommandLine, FailedSystemCheckStopsBeforeTheArguments) {
  RecordingOperations ops;
  ops.systemOk = false;
  const RunResult result = RunWith(ops, {"-l", "-?", "c:\\x.iso"});
  EXPECT_EQ(result.calls, std::vector<std::string>{"CheckSystemRequirements"});
  // After a failed check nothing is printed, not even the usage that "-?" asks for.
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace nimbrova
