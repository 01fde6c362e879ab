// Choosing the loader for an image file, and telling the user once when it fails: the
// only place above the loaders that shows what a loader has to say.
#pragma once

#include "loader/loader.h"
#include "protocol/protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrova {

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
// type, shows the loader's notice when it left one, and one message window for a failure. path is a buffer of kImagePathUnits
// units that may get a sibling's extension. Returns the loader result. The first call
// installs the scan progress display of ui/ for the loaders.
int DescribeImage(MountInfo* info, char16_t* path);

// The row of a loader that is not part of this build: result 6, "Unsupported image type".
int LoadUnsupportedImage(MountInfo* info, const char16_t* path, char16_t* errorText);

}  // namespace nimbrova
