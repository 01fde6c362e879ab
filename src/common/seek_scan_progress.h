// How far the scan of a FLAC file for its frame positions has come, shared between the
// scan (on the loading thread) and whatever shows it (a dialog on Windows, a line on a
// Linux terminal) on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>

namespace nimbrova {

struct SeekScanProgress {
  // Written by the scan before the display starts.
  const char16_t* filePath = nullptr;  // the FLAC file's full path, for the texts
  std::uint64_t fileSize = 0;
  // Written by the scan while it runs: the byte offset of the last frame read.
  std::atomic<std::uint64_t> position{0};
  // Set to 1 by the display when the user cancels; the scan stops after the current frame.
  std::atomic<std::int32_t> cancelled{0};
  // The display's own state (its window or thread), owned by the display.
  void* display = nullptr;
};

// The percentage shown in tenths: position x 1000 / fileSize (0 for an empty file), for
// texts formatted without floating point (420 is shown as 42.0%).
inline std::uint64_t SeekScanTenthsOfPercent(std::uint64_t position, std::uint64_t fileSize) {
  return fileSize == 0 ? 0 : position * 1000 / fileSize;
}

// The percentage shown: position x 100 / fileSize, to one decimal place (0 for an empty file).
inline double SeekScanPercent(std::uint64_t position, std::uint64_t fileSize) {
  return static_cast<double>(SeekScanTenthsOfPercent(position, fileSize)) / 10.0;
}

}  // namespace nimbrova
