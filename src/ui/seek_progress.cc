/*
 * Builds the scan's progress texts with FormatWideString and picks the progress window's corner;
 * both are pure functions that every system's display shares.
 */
#include "ui/seek_progress.h"

#include "platform/text.h"

namespace nimbrova {

namespace {

constexpr char16_t kSeekProgressMessage[] =
    u"Recreate seek table for: %s.\nThis can take up to 20 seconds, please wait a moment.";
constexpr char16_t kSeekProgressLine[] = u"%llu.%llu%% Time Elapsed: %llu s";

}  // namespace

std::u16string SeekProgressMessage(const char16_t* filePath) {
  const FormatArg args[] = {FormatArg(filePath != nullptr ? filePath : u"")};
  return FormatWideString(kSeekProgressMessage, args);
}

std::u16string SeekProgressLine(std::uint64_t position, std::uint64_t fileSize, std::uint64_t elapsedSeconds) {
  // 420 of 1000 gives 420 tenths, split into 42 and 0 and shown as 42.0.
  const std::uint64_t tenths = SeekScanTenthsOfPercent(position, fileSize);
  const FormatArg args[] = {FormatArg(tenths / 10), FormatArg(tenths % 10), FormatArg(elapsedSeconds)};
  return FormatWideString(kSeekProgressLine, args);
}

ScreenPoint PlaceSeekProgressWindow(int width, int height, const ScreenRect& workArea, int screenWidth,
                                    int screenHeight) {
  // For a 300 x 100 window and a work area of {40, 0, 1920, 1080} on a 1920-wide screen, the work
  // area is narrower and left is not 0, so the result is (40, 980).
  const ScreenPoint bottomRight{workArea.right - width, workArea.bottom - height};
  if (workArea.right - workArea.left < screenWidth) {
    return workArea.left == 0 ? bottomRight : ScreenPoint{workArea.left, workArea.bottom - height};
  }
  // A lower work area starting at y = 40 gives (1620, 40).
  if (workArea.bottom - workArea.top < screenHeight && workArea.top != 0) {
    return {workArea.right - width, workArea.top};
  }
  return bottomRight;
}

}  // namespace nimbrova
