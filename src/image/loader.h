// The loader contract shared by every image loader, and the reporting of their failures.
#pragma once

#include "adapter/protocol.h"

#include <cstddef>
#include <cstdint>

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

}  // namespace nimbrova
