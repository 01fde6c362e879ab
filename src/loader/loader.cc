/*
 * Holds the process-wide state behind the loader contract: the error text buffer, a notice that is
 * taken once, and the progress display and network logon hooks that callers install. It also holds
 * helpers that loaders share to explain a failed open or an oversized image and to read a file
 * name's extension. Hooks are plain pointers, and each call through them checks for null first.
 * With nothing installed, progress goes unshown and a logon reports false. The error helpers write
 * into a caller's buffer of kErrorTextUnits units and return the LoaderResult that the loader
 * passes on.
 */
#include "loader/loader.h"

#include "common/messages.h"
#include "common/strings.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/text.h"

#include <utility>

namespace nimbrova {

namespace {

// The system text is cut to 255 units plus a terminator, leaving room in the 512-unit report for
// the code and the file name.
constexpr std::size_t kSystemTextUnits = 256;

char16_t g_errorText[kErrorTextUnits];
std::u16string g_notice;
const SeekProgressDisplay* g_progressDisplay = nullptr;
NetworkLogon g_networkLogon = nullptr;

// Both separators count, whatever the platform's own separator is.
bool IsSeparator(char16_t c) { return c == os::kPathSeparator || c == u'/'; }

}  // namespace

char16_t* ErrorTextBuffer() { return g_errorText; }

void SetLoaderNotice(std::u16string text) { g_notice = std::move(text); }

// Exchanging with an empty string means each notice is taken only once.
std::u16string TakeLoaderNotice() { return std::exchange(g_notice, std::u16string()); }

void SetSeekProgressDisplay(const SeekProgressDisplay* display) { g_progressDisplay = display; }

void ShowLoaderProgress(SeekScanProgress* progress) {
  // A display may lack either member, so each member is checked on its own.
  if (g_progressDisplay != nullptr && g_progressDisplay->show != nullptr) g_progressDisplay->show(progress);
}

void SetNetworkLogon(NetworkLogon logon) { g_networkLogon = logon; }

bool RunNetworkLogon(const char16_t* path, os::Handle* file) {
  // Returns false both when no dialog is installed and when the dialog reports a cancel.
  return g_networkLogon != nullptr && g_networkLogon(path, file);
}

void CloseLoaderProgress(SeekScanProgress* progress) {
  if (g_progressDisplay != nullptr && g_progressDisplay->close != nullptr) g_progressDisplay->close(progress);
}

ExtensionInfo GetExtensionInfo(const char16_t* path) {
  ExtensionInfo info;
  if (path == nullptr) return info;
  const std::size_t length = WideLength(path);
  std::size_t dot = length;
  // The scan runs backward and stops at the first separator, so a dot in a folder name is never
  // taken. For "/d/x.tar.gz" it finds the dot at index 8, which gives offset 9 and length 2.
  for (std::size_t i = length; i > 0; --i) {
    if (IsSeparator(path[i - 1])) break;
    if (path[i - 1] == u'.') {
      dot = i - 1;
      break;
    }
  }
  if (dot == length) return info;
  info.hasExtension = true;
  info.offset = dot + 1;
  info.length = length - info.offset;
  // The key takes at most four characters, while length counts all of them. Each character is
  // folded, then cut to its low 8 bits.
  for (std::size_t i = 0; i < 4 && i < info.length; ++i) {
    const char16_t c = FoldAsciiLower(path[info.offset + i]);
    info.key |= std::uint32_t{static_cast<std::uint8_t>(c)} << (8 * i);
  }
  return info;
}

int RefuseOversizedDisc(char16_t* errorText, std::uint64_t sectors) {
  // The 64-bit count is formatted by std::to_string and passed as a narrow string.
  const std::string count = std::to_string(sectors);
  FormatWide(errorText, kErrorTextUnits, u"The image is too large: %S sectors, where a disc holds at most %u",
             count.c_str(), kMaxDiscSectors);
  return kLoaderBadImage;
}

int FormatOpenError(char16_t* errorText, const char16_t* path, std::uint32_t errorCode) {
  // A caller can pass 0 right after the failing call to use that call's error.
  if (errorCode == 0) errorCode = os::GetLastError();
  const char16_t* const shownPath = path != nullptr ? path : u"";
  if (errorCode == os::kErrorFileNotFound || errorCode == os::kErrorPathNotFound) {
    FormatWide(errorText, kErrorTextUnits, GetMessageText(kMessageCantFindFile), shownPath);
    return kLoaderFileMissing;
  }
  std::u16string systemText = os::SystemErrorText(errorCode);
  if (systemText.size() >= kSystemTextUnits) systemText.resize(kSystemTextUnits - 1);
  const char16_t* fileName = shownPath;
  // Keeps what follows the last separator: "/d/e/x.iso" becomes "x.iso", and a path with no
  // separator is kept whole.
  for (const char16_t* c = shownPath; *c != u'\0'; ++c) {
    if (IsSeparator(*c)) fileName = c + 1;
  }
  FormatWide(errorText, kErrorTextUnits, u"%s\n%d\n%s", systemText.c_str(), errorCode, fileName);
  return kLoaderSystemError;
}

}  // namespace nimbrova
