/*
 * Holds the start-up checks and the elevated relaunch used to install the driver.
 * CheckSystemRequirements reads the system version, probes SHA-2 catalog support only on 6.1, lets
 * ClassifySystemVersion pick a verdict, and on refusal shows a message box that can open a help
 * page. RelaunchForInstall runs this program again elevated with "-xi:0", waits for it, and prints
 * the restart message when its exit code asks for one.
 */
#include "cli/startup.h"

#include "cli/system_check.h"
#include "common/messages.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "ui/message_box.h"
#include "ui/web_page.h"

namespace nimbrova {

namespace {

constexpr char16_t kSha2UpdateText[] = u"Windows needs to install the SHA-2 update support patches to run Nimbrova.";
constexpr char16_t kOldReleaseText[] = u"Please use v1.8.8 for Windows XP/2003/Vista/7/8.";
constexpr char kSha2UpdatePage[] = "nimbrova/windows-7-updates-for-sha-2-support.html";
constexpr char kOldReleasePage[] = "nimbrova/v188.html";
constexpr char16_t kInstallParameters[] = u"-xi:%d";

}  // namespace

SystemVerdict ClassifySystemVersion(std::uint32_t major, std::uint32_t minor, os::Sha2CatalogSupport sha2) {
  if (major >= 10) return SystemVerdict::kSupported;
  if (major == 6 && minor == 1) {
    return sha2 == os::Sha2CatalogSupport::kFunctionMissing ? SystemVerdict::kNeedsSha2Update
                                                            : SystemVerdict::kSupported;
  }
  return SystemVerdict::kNeedsOldRelease;
}

bool CheckSystemRequirements() {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  // Only Windows answers; elsewhere there is no version to refuse.
  if (!os::GetSystemVersion(&major, &minor)) return true;
  // Windows 10 and later pass without loading any library.
  const os::Sha2CatalogSupport sha2 =
      (major == 6 && minor == 1) ? os::ProbeSha2CatalogSupport() : os::Sha2CatalogSupport::kPresent;
  // Both refusals return false whichever button is pressed; OK only also opens the page.
  switch (ClassifySystemVersion(major, minor, sha2)) {
    case SystemVerdict::kSupported:
      return true;
    case SystemVerdict::kNeedsSha2Update:
      if (LinkMessageBox(0, kSha2UpdateText, kWindowCaption, kMbIconError) == kIdOk) OpenWebPage(kSha2UpdatePage);
      return false;
    case SystemVerdict::kNeedsOldRelease:
      if (LinkMessageBox(0, kOldReleaseText, kWindowCaption, kMbIconError) == kIdOk) OpenWebPage(kOldReleasePage);
      return false;
  }
  // Reached only when the verdict holds a value none of the cases name.
  return false;
}

bool IsUserAdministrator() { return os::IsUserAnAdministrator(); }

unsigned RelaunchForInstall() {
  char16_t program[os::kMaxPath] = {};
  const std::uint32_t length = os::GetModuleFileNameW(program, os::kMaxPath);
  // A zero length or one that filled the buffer gives no usable path, and 0 is returned without
  // launching.
  if (length == 0 || length >= os::kMaxPath) return 0;
  char16_t parameters[16];
  // Formats "-xi:0", so the elevated copy installs with owner 0.
  FormatWide(parameters, 16, kInstallParameters, 0);

  std::uint32_t exitCode = 0;
  if (!os::RunElevatedAndWait(program, parameters, &exitCode)) return 0;
  // Returns the child's exit code either way; the message is only printed for kRestartExitCode.
  if (exitCode == kRestartExitCode) os::ConsolePrintWide(GetMessageText(kMessageRestartRequired));
  return exitCode;
}

}  // namespace nimbrova
