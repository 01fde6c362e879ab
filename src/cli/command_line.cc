#include "cli/command_line.h"

#include "common/strings.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/window.h"

#include <cstdint>

namespace nimbrova {
namespace {

constexpr char kNoticeLine[] = "Copyright (C) 2025 The Nimbrova developers.\n";

// The first line ends in "\r\n\r\n" and the others in "\n" alone: the help text has
// always been printed this way, and scripts that compare it rely on the exact bytes.
constexpr char kUsageText[] =
    "Usage: nimbrovacmd [Switches] [ImageFile]\r\n\r\n"
    "Switches:\n"
    "  -m[:DriveLetter/DriveID] ImageFile   Mount image file to the specified drive\n"
    "  -m ImageFile                         Mount image file to drive 1\n"
    "  -u[:DriveLetter/DriveID]             Unmount drive\n"
    "  -u ImageFile                         Unmount image file\n"
    "  -u                                   Unmount all drives\n"
    "  -l                                   List all drives\n"
    "  -xi                                  Install driver, requires admin privileges\n"
    "  -xu                                  Uninstall driver, requires admin privileges\n"
    "\n"
    "Examples:\n"
    "  -m:1 c:\\foo.iso                      Mount c:\\foo.iso to drive 1\n"
    "  -m:d c:\\foo.iso                      Mount c:\\foo.iso to drive D:\n"
    "  -m:1 c:\\foo\\                         Mount folder c:\\foo\\ to drive 1\n"
    "  -m:d c:\\foo\\                         Mount folder c:\\foo\\ to drive D:\n"
    "  -u:1                                 Unmount drive 1\n"
    "  -u:d                                 Unmount drive D:\n"
    "\n"
    "Notes:\n"
    "  All parameters are case-insensitive\n"
    "  Switches can start with a slash / or dash -\n"
    "  DriveLetter with a letter from D to Z\n"
    "  DriveID with a number from 1 to 4 (Up to 9 in Pro version)\n"
    "  Use drive 1 if no DriveLetter/DriveID is specified\n"
    "\n";

constexpr char kInstallNotAdmin[] =
    "Error: You must be logged in as an administrator when installing driver.\n";
constexpr char kInstallRestart[] = "You must restart your computer to finish installing driver.\n";
constexpr char kUninstallNotAdmin[] =
    "Error: You must be logged in as an administrator when uninstalling driver.\n";
constexpr char kUninstallRestart[] =
    "You must restart your computer to finish uninstalling driver.\n";
// A driver that was to be installed and was not: the step that failed and the system's
// text for its error.
constexpr char kInstallFailed[] = "Error: The driver was not installed: %s failed with error %u: %ws\n";
constexpr char kPathTooLong[] = "Error: The image path is longer than 259 characters, nothing was done.\n";

// Paths live in MAX_PATH buffers; a longer argument cannot be one and is passed over.
constexpr std::size_t kImagePathUnits = 260;

enum class Command { kNone, kMount, kUnmount };

struct WalkState {
  std::uint32_t restartRequired = 0;  // set by the driver operations, never cleared
  std::int32_t driveIndex = -1;       // -1: no drive named
  char16_t imagePath[kImagePathUnits] = {};
  // The last path argument was too long to be taken. A mount or unmount then must not
  // fall back on an earlier path, or on none, which would unmount every drive.
  bool lastPathRefused = false;
  Command command = Command::kNone;
};

void RunInstall(const char16_t* argument, WalkState& state, CommandOperations& ops) {
  if (!ops.IsUserAdministrator()) {
    os::ConsolePrint(kInstallNotAdmin);
    return;
  }
  // "-xi:N" names the owner window by its handle value; the elevated relaunch passes 0.
  WindowHandle owner = argument[3] == u':' ? static_cast<WindowHandle>(WideToInt(argument + 4))
                                           : static_cast<WindowHandle>(os::GetDesktopWindow());
  DriverFailure failure;
  ops.InstallDriver(&state.restartRequired, owner, &failure);
  if (failure.step != nullptr) {
    const std::u16string text = os::SystemErrorText(failure.error);
    os::ConsolePrint(kInstallFailed, failure.step, failure.error, text.c_str());
  }
  if (state.restartRequired != 0) os::ConsolePrint(kInstallRestart);
}

void RunUninstall(WalkState& state, CommandOperations& ops) {
  if (!ops.IsUserAdministrator()) {
    os::ConsolePrint(kUninstallNotAdmin);
    return;
  }
  ops.UninstallDriver(&state.restartRequired);
  if (state.restartRequired != 0) os::ConsolePrint(kUninstallRestart);
}

// A switch: '-' or '/', then a letter folded A-Z only. Characters after the ones its
// action reads are ignored, so "-mount" is "-m".
void ReadSwitch(const char16_t* argument, WalkState& state, CommandOperations& ops) {
  switch (FoldAsciiLower(argument[1])) {
    case u'?':
    case u'h':
      PrintBannerAndUsage();
      break;
    case u'l':
      ops.ListDrives();
      break;
    case u'm':
    case u'u':
      state.command = FoldAsciiLower(argument[1]) == u'm' ? Command::kMount : Command::kUnmount;
      if (argument[2] == u':') ops.ParseDriveDesignation(argument + 3, &state.driveIndex);
      break;
    case u'x':
      switch (FoldAsciiLower(argument[2])) {
        case u'i':
          RunInstall(argument, state, ops);
          break;
        case u'u':
          RunUninstall(state, ops);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

// Where '/' is the path separator it also begins every absolute path. There an argument
// that begins with '/' is a switch only when it holds no further '/' and names nothing
// on disk, so "/m:2" and "/?" stay switches while "/srv/disc.iso" is an image path.
bool IsSwitch(const char16_t* argument) {
  if (argument[0] == u'-') return true;
  if (argument[0] != u'/') return false;
  if constexpr (os::kPathSeparator == u'/') {
    if (argument[1] == u'\0') return true;
    for (const char16_t* c = argument + 1; *c != u'\0'; ++c) {
      if (*c == u'/') return false;
    }
    return os::GetFileAttributesW(argument) == os::kInvalidFileAttributes;
  }
  return true;
}

void ReadArgument(const char16_t* argument, WalkState& state, CommandOperations& ops) {
  if (IsSwitch(argument)) {
    ReadSwitch(argument, state, ops);
    return;
  }
  state.lastPathRefused = WideLength(argument) >= kImagePathUnits;
  if (!state.lastPathRefused) WideCopyN(state.imagePath, argument, kImagePathUnits);
}

}  // namespace

void PrintBannerAndUsage() {
  os::ConsolePrint("Nimbrova Lite CLI %s (x64) %s\n", kProgramVersion, kBuildDate);
  os::ConsolePrint(kNoticeLine);
  os::ConsolePrint("\n");
  os::ConsolePrint("%s", kUsageText);
}

int RunCommandLine(int argc, const char16_t* const* argv, CommandOperations& ops) {
  if (argc <= 1) {
    PrintBannerAndUsage();
    return 0;
  }
  // The checks show their own message when the system cannot run the program.
  if (!ops.CheckSystemRequirements()) return 0;

  WalkState state;
  for (int i = 1; i < argc; ++i) ReadArgument(argv[i], state, ops);

  if (state.command == Command::kNone) {
    if (state.imagePath[0] == u'\0') return 0;
    state.command = Command::kMount;  // a bare path means mount
  } else if (state.lastPathRefused) {
    os::ConsolePrint(kPathTooLong);
    return 0;
  }
  ops.RunDriveCommand(state.command == Command::kMount, state.driveIndex,
                      state.imagePath[0] != u'\0' ? state.imagePath : nullptr);
  return 0;
}

}  // namespace nimbrova
