/*
 * Picks and runs the loader for an image path, and turns its result into at most one failure
 * window. DescribeImage presets the shared MountInfo fields. SubstituteSibling then swaps a data
 * file's extension for its control file's when that file exists. ChooseLoader maps the resulting
 * key through the table, and DescribeImage either runs the loader or returns the other-edition
 * result without opening anything. A notice left by the loader is shown first, then
 * ReportForResult decides the failure window's text, caption and style. The first call also
 * installs the progress and logon windows the loaders use.
 */
#include "mount/dispatch.h"

#include "common/messages.h"
#include "common/strings.h"
#include "cue/cue_loader.h"
#include "descriptor/clonecd.h"
#include "descriptor/media_descriptor.h"
#include "descriptor/nrg_image.h"
#include "image/isz_image.h"
#include "image/plain_image.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/text.h"
#include "ui/login_dialog.h"
#include "ui/message_box.h"
#include "ui/seek_progress.h"
#include "ui/web_page.h"

#include <array>

namespace nimbrova {

namespace {

constexpr char16_t kOtherEditionQuestion[] =
    u"You need to use Nimbrova Pro to load this type of image file, do you want to download it now?";
constexpr char kOtherEditionPage[] = "nimbrova/";
constexpr char16_t kUnableToMount[] = u"Unable to mount image: %s";
constexpr char16_t kUnableToMountBecause[] = u"Unable to mount image: %s\n\n%s";
constexpr char16_t kUnsupportedImageType[] = u"Unsupported image type";
// Units of the formatted failure text, terminator included; FormatWide cuts longer text to 1023
// units.
constexpr std::size_t kReportUnits = 1024;

constexpr std::uint32_t kReportOtherEditionStyle = kMbOkCancel | kMbIconExclamation;  // 0x31
constexpr std::uint32_t kReportUnknownExtensionStyle = kMbIconError | kMbTopmost;     // 0x40010
constexpr std::uint32_t kReportErrorStyle = kMbIconError;                             // 0x10

// A data file and the control file that describes it when it lies beside it.
struct Sibling {
  std::uint32_t dataKey;
  const char16_t* controlExtension;
  std::uint32_t controlKey;
};
// Only three-unit data extensions appear here, because SubstituteSibling overwrites exactly three
// units in place.
constexpr Sibling kSiblings[] = {
    {MakeExtensionKey("bin"), u"cue", MakeExtensionKey("cue")},
    {MakeExtensionKey("img"), u"ccd", MakeExtensionKey("ccd")},
    {MakeExtensionKey("mdf"), u"mds", MakeExtensionKey("mds")},
    {MakeExtensionKey("bwi"), u"bwt", MakeExtensionKey("bwt")},
};

// key is the four-character extension key. loader is null on other-edition rows, and DescribeImage
// checks the action before calling it.
struct DispatchRow {
  std::uint32_t key;
  DispatchAction action;
  ImageLoader loader;
};

// Loaders of formats this build does not read yet take the LoadUnsupportedImage row.
constexpr DispatchRow kDispatchTable[] = {
    {MakeExtensionKey("cue"), DispatchAction::kLoader, LoadCueSheet},
    {MakeExtensionKey("ccd"), DispatchAction::kLoader, LoadCloneCdImage},
    {MakeExtensionKey("mds"), DispatchAction::kLoader, LoadMediaDescriptor},
    {MakeExtensionKey("nrg"), DispatchAction::kLoader, LoadNrgImage},
    {MakeExtensionKey("isz"), DispatchAction::kLoader, LoadIszImage},
    // Types only the other edition reads. "ashd" stands for every extension that begins
    // with those letters, since a key holds four characters.
    {MakeExtensionKey("uif"), DispatchAction::kOtherEdition, nullptr},
    {MakeExtensionKey("cdi"), DispatchAction::kOtherEdition, nullptr},
    {MakeExtensionKey("pdi"), DispatchAction::kOtherEdition, nullptr},
    {MakeExtensionKey("bwt"), DispatchAction::kOtherEdition, nullptr},
    {MakeExtensionKey("mdx"), DispatchAction::kOtherEdition, nullptr},
    {MakeExtensionKey("b5t"), DispatchAction::kOtherEdition, nullptr},
    {MakeExtensionKey("b6t"), DispatchAction::kOtherEdition, nullptr},
    {MakeExtensionKey("ashd"), DispatchAction::kOtherEdition, nullptr},
    {MakeExtensionKey("iso"), DispatchAction::kLoader, OpenPlainImage},
    {MakeExtensionKey("img"), DispatchAction::kLoader, OpenPlainImage},
};

// A long scan inside a loader (the FLAC frame scan) shows its progress through ui/, and
// a network share that refuses an image asks for credentials there. Set once, before the
// first loader runs.
void InstallLoaderWindows() {
  // Static, so the pointer handed to SetSeekProgressDisplay stays valid for the rest of the
  // program.
  static constexpr SeekProgressDisplay kDisplay{ShowSeekProgress, CloseSeekProgress};
  // A function-local static is initialized once, so both installs happen only on the first call.
  [[maybe_unused]] static const bool installed =
      (SetSeekProgressDisplay(&kDisplay), SetNetworkLogon(RunLoginDialog), true);
}

}  // namespace

std::uint32_t SubstituteSibling(char16_t* path, const ExtensionInfo& extension) {
  // Only a three-unit extension can be swapped without moving the terminator; a null path or a
  // path without an extension keeps its key.
  if (path == nullptr || !extension.hasExtension || extension.length != 3) return extension.key;
  for (const Sibling& sibling : kSiblings) {
    if (sibling.dataKey != extension.key) continue;
    char16_t* const characters = path + extension.offset;
    // The original units are kept so the path can be restored when no control file lies beside the
    // data file.
    const std::array<char16_t, 3> kept = {characters[0], characters[1], characters[2]};
    for (std::size_t i = 0; i < 3; ++i) characters[i] = sibling.controlExtension[i];
    // The attribute query tests whether the rewritten path exists. For example, game.BIN becomes
    // game.cue and returns the cue key when game.cue is found; the control extension is written in
    // lower case whatever the data extension's case.
    if (os::GetFileAttributesW(path) != os::kInvalidFileAttributes) return sibling.controlKey;
    for (std::size_t i = 0; i < 3; ++i) characters[i] = kept[i];
    // A key matches one row at most, so the loop ends at the first match whether or not the
    // control file exists.
    return extension.key;
  }
  return extension.key;
}

DispatchChoice ChooseLoader(const ExtensionInfo& extension) {
  DispatchChoice choice;
  // The plain-image loader is the fallback for paths without an extension, a zero key and
  // extensions missing from the table.
  choice.loader = OpenPlainImage;
  // A path without an extension counts as known, so its failure gets the path message rather than
  // the unrecognized-media one.
  if (!extension.hasExtension || extension.key == 0) return choice;
  for (const DispatchRow& row : kDispatchTable) {
    if (row.key == extension.key) {
      choice.action = row.action;
      choice.loader = row.loader;
      return choice;
    }
  }
  // An unlisted extension such as .bin without a cue beside it still opens as a plain image.
  // knownExtension false only changes which message ReportForResult picks.
  choice.knownExtension = false;
  return choice;
}

FailureReport ReportForResult(int result, bool knownExtension, const char16_t* path, const char16_t* errorText) {
  FailureReport report;
  // Success and silent failure return a report with show false and empty fields.
  if (result == kLoaderSuccess || result == kLoaderSilentFailure) return report;
  report.show = true;
  report.caption = kWindowCaption;
  // The other-edition question is checked before knownExtension, so it is shown even for an
  // unknown extension.
  if (result == kLoaderOtherEdition) {
    report.text = kOtherEditionQuestion;
    report.style = kReportOtherEditionStyle;
    report.offerDownload = true;
    return report;
  }
  // For an unknown extension the loader's text is dropped: a missing-file result under x.bin
  // reports unrecognized media, not the loader's explanation.
  if (!knownExtension) {
    report.text = GetMessageText(kMessageUnrecognizedMedia);
    report.style = kReportUnknownExtensionStyle;
    return report;
  }
  const char16_t* const explanation = errorText != nullptr ? errorText : u"";
  // These two results show the loader's text alone, without the path, under the couldn't-mount
  // caption.
  if (result == kLoaderFileMissing || result == kLoaderUnsupportedAudio) {
    report.text = explanation;
    report.caption = GetMessageText(kMessageCouldntMount);
    report.style = kReportErrorStyle;
    return report;
  }
  // A stack buffer is enough because report.text, a u16string, copies it before the function
  // returns.
  char16_t text[kReportUnits];
  const char16_t* const shownPath = path != nullptr ? path : u"";
  // An empty explanation gives a single line; otherwise a blank line separates the path line from
  // the loader's text.
  if (explanation[0] == u'\0') {
    FormatWide(text, kReportUnits, kUnableToMount, shownPath);
  } else {
    FormatWide(text, kReportUnits, kUnableToMountBecause, shownPath, explanation);
  }
  report.text = text;
  report.style = kReportErrorStyle;
  return report;
}

int DescribeImage(MountInfo* info, char16_t* path) {
  // Loaders write into this shared buffer, so it is cleared first to keep an earlier call's text
  // out of this report.
  char16_t* const errorText = ErrorTextBuffer();
  errorText[0] = u'\0';
  // Discards a notice left from an earlier call, so only this call's notice is shown.
  TakeLoaderNotice();
  // This runs before the argument check, so even a call with null arguments installs the windows.
  InstallLoaderWindows();
  if (info == nullptr || path == nullptr) return kLoaderBadImage;

  // These presets are in place before the loader runs, and the loader may change them.
  info->processId = os::GetCurrentProcessId();
  info->threadId = os::GetCurrentThreadId();
  info->imageKind = kImageKindSingleFile;
  info->reserved1 = 1;
  info->sessionCount = 1;

  ExtensionInfo extension = GetExtensionInfo(path);
  // path may be rewritten here, so the loader and the failure message both see the control file's
  // path.
  extension.key = SubstituteSibling(path, extension);
  const DispatchChoice choice = ChooseLoader(extension);
  // Other-edition rows have a null loader and are answered without calling one.
  const int result = choice.action == DispatchAction::kOtherEdition ? static_cast<int>(kLoaderOtherEdition)
                                                                     : choice.loader(info, path, errorText);

  const std::u16string notice = TakeLoaderNotice();
  // Owner 0 gives the window no parent. The notice window comes before the failure window.
  if (!notice.empty()) LinkMessageBox(0, notice.c_str(), nullptr, kMbIconError);
  const FailureReport report = ReportForResult(result, choice.knownExtension, path, errorText);
  if (report.show) {
    const int answer = LinkMessageBox(0, report.text.c_str(), report.caption.c_str(), report.style);
    // Only OK on the other-edition question opens the page.
    if (report.offerDownload && answer == kIdOk) OpenWebPage(kOtherEditionPage);
  }
  return result;
}

int LoadUnsupportedImage(MountInfo*, const char16_t*, char16_t* errorText) {
  // Fills the caller's error text, which ReportForResult shows after the path, and leaves info
  // untouched.
  FormatWide(errorText, kErrorTextUnits, u"%s", kUnsupportedImageType);
  return kLoaderBadImage;
}

}  // namespace nimbrova
