// The loader contract shared by every image loader: result codes, the error text buffer,
// the explanation of a failed open, the extension of a file name, and the notice a loader
// may leave for the user. Loaders show nothing themselves; the caller that tells the user
// (mount/dispatch.h) shows the notice and the report of the result.
#pragma once

#include "common/seek_scan_progress.h"
#include "platform/file.h"
#include "protocol/protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrova {

// A loader's result, also DescribeImage's.
enum LoaderResult : int {
  kLoaderSuccess = 0,
  kLoaderSilentFailure = 1,     // nothing to show (the user cancelled)
  kLoaderSystemError = 2,       // the error text holds the system's explanation
  kLoaderOtherEdition = 3,      // the image type needs the other edition
  kLoaderFileMissing = 4,       // the error text says which file
  kLoaderUnsupportedAudio = 5,  // the error text says why
  kLoaderBadImage = 6,          // damaged or unsupported; the error text may explain
};

inline constexpr std::size_t kErrorTextUnits = 512;

// A loader fills the MountInfo (zero-filled but for imagePath and the presets) from the
// file at path. On failure it writes its explanation into errorText (kErrorTextUnits
// units) and closes and frees whatever it opened, so the MountInfo holds nothing.
using ImageLoader = int (*)(MountInfo* info, const char16_t* path, char16_t* errorText);

// The process-wide error text buffer of kErrorTextUnits units, emptied by DescribeImage
// before a loader runs.
char16_t* ErrorTextBuffer();

// A message for the user that a loader leaves before it returns, shown before the report
// of its result (in a message window with the error icon and no caption of its own): the
// cue sheet's line error. Emptied by DescribeImage before a loader runs.
void SetLoaderNotice(std::u16string text);
std::u16string TakeLoaderNotice();

// What shows the progress of a long scan a loader runs (the FLAC frame scan): show starts
// the display and returns once it is up (progress->cancelled is then watched by the scan);
// close ends it. The caller that tells the user (mount/) installs the display of ui/; with
// none installed a scan runs unseen.
struct SeekProgressDisplay {
  void (*show)(SeekScanProgress* progress);
  void (*close)(SeekScanProgress* progress);
};
void SetSeekProgressDisplay(const SeekProgressDisplay* display);
// Through the installed display; nothing without one.
void ShowLoaderProgress(SeekScanProgress* progress);
void CloseLoaderProgress(SeekScanProgress* progress);

// The Login dialog for an image on a network share that refused access: asks for
// credentials, connects to the share and opens path again for reading. Returns true when
// it connected, with *file the handle of that second open (or the invalid handle value
// when it failed too); false when the user cancelled. mount/ installs the dialog of ui/ on
// systems that have one; with none installed a refused share is reported at once.
using NetworkLogon = bool (*)(const char16_t* path, os::Handle* file);
void SetNetworkLogon(NetworkLogon logon);
bool RunNetworkLogon(const char16_t* path, os::Handle* file);

// An image whose disc would have more than kMaxDiscSectors sectors: says so in errorText
// and returns result 6.
int RefuseOversizedDisc(char16_t* errorText, std::uint64_t sectors);

// Writes the explanation of a failed open into errorText: message 27 with the path for a
// missing file or folder (returns 4), else the system's text, the code and the file name
// (returns 2). An error code of 0 takes the thread's last error.
int FormatOpenError(char16_t* errorText, const char16_t* path, std::uint32_t errorCode);

// The extension key: the characters after the file name's last '.', at most four, A-Z
// folded to lower case, each reduced to its low 8 bits, packed with the first character
// in the lowest byte.
constexpr std::uint32_t MakeExtensionKey(const char* text) {
  std::uint32_t key = 0;
  for (int i = 0; i < 4 && text[i] != '\0'; ++i) {
    const char c = (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] + 32) : text[i];
    key |= std::uint32_t{static_cast<unsigned char>(c)} << (8 * i);
  }
  return key;
}

struct ExtensionInfo {
  bool hasExtension = false;  // the file name has a '.'
  std::uint32_t key = 0;
  std::size_t offset = 0;  // of the first character after the '.'
  std::size_t length = 0;  // all characters after the '.', not only the four of the key
};

// Only the file name counts: a '.' in a folder name before it is no extension.
ExtensionInfo GetExtensionInfo(const char16_t* path);

}  // namespace nimbrova
