// Choosing the loader for an image file, and telling the user once when it fails.
#pragma once

#include "adapter/protocol.h"
#include "image/loader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrova {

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

// For a three-character extension that names a data file (.bin, .img, .mdf, .bwi) whose
// control file (.cue, .ccd, .mds, .bwt) lies beside it, rewrites the extension in path
// to the control file's and returns the control file's key; otherwise leaves path as it
// was and returns the key unchanged.
std::uint32_t SubstituteSibling(char16_t* path, const ExtensionInfo& extension);

enum class DispatchAction {
  kLoader,        // run loader
  kOtherEdition,  // result 3 without opening anything
};

struct DispatchChoice {
  DispatchAction action = DispatchAction::kLoader;
  ImageLoader loader = nullptr;
  bool knownExtension = true;  // false: a plain image of an extension the table lacks
};

DispatchChoice ChooseLoader(const ExtensionInfo& extension);

// What DescribeImage shows for a loader result: nothing for 0 and 1.
struct FailureReport {
  bool show = false;
  std::u16string text;
  std::u16string caption;
  std::uint32_t style = 0;
  bool offerDownload = false;  // OK opens the other edition's page
};
FailureReport ReportForResult(int result, bool knownExtension, const char16_t* path, const char16_t* errorText);

// Presets the fields every image shares, fills info through the loader of the file's
// type and shows one message window for a failure. path is a buffer of kImagePathUnits
// units that may get a sibling's extension. Returns the loader result.
int DescribeImage(MountInfo* info, char16_t* path);

// The process-wide error text buffer of kErrorTextUnits units, emptied by DescribeImage
// before a loader runs.
char16_t* ErrorTextBuffer();

// Writes the explanation of a failed open into errorText: message 27 with the path for a
// missing file or folder (returns 4), else the system's text, the code and the file name
// (returns 2). An error code of 0 takes the thread's last error.
int FormatOpenError(char16_t* errorText, const char16_t* path, std::uint32_t errorCode);

// The row of a loader that is not part of this build: result 6, "Unsupported image type".
int LoadUnsupportedImage(MountInfo* info, const char16_t* path, char16_t* errorText);

}  // namespace nimbrova
