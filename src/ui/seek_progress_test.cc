/*
 * Pins the progress texts and window placement to exact values: the message with its path, the
 * percentage line in truncating, empty-file and 64-bit cases, and the corner for each taskbar
 * side.
 */
#include "ui/seek_progress.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrova {
namespace {

TEST(SeekProgressText, MessageNamesTheFile) {
  EXPECT_EQ(SeekProgressMessage(u"C:\\Music\\album.flac"),
            u"Recreate seek table for: C:\\Music\\album.flac.\nThis can take up to 20 seconds, please wait a moment.");
}

TEST(SeekProgressText, LineShowsTenthsOfAPercentAndWholeSeconds) {
  // 1 of 3 shows 33.3 and 2 of 3 shows 66.6, so tenths are cut. A zero size gives 0.0, and a
  // position exactly half a size past 32 bits gives 50.0.
  const struct {
    std::uint64_t position;
    std::uint64_t fileSize;
    std::uint64_t seconds;
    const char16_t* line;
  } cases[] = {
      {420, 1000, 7, u"42.0% Time Elapsed: 7 s"},
      {0, 1000, 0, u"0.0% Time Elapsed: 0 s"},
      {1, 3, 12, u"33.3% Time Elapsed: 12 s"},     // cut, not rounded
      {2, 3, 1, u"66.6% Time Elapsed: 1 s"},
      {999, 1000, 20, u"99.9% Time Elapsed: 20 s"},
      {1000, 1000, 21, u"100.0% Time Elapsed: 21 s"},
      {5, 0, 3, u"0.0% Time Elapsed: 3 s"},        // an empty file
      {0x1'2345'6789ull, 0x2'468A'CF12ull, 4, u"50.0% Time Elapsed: 4 s"},  // past 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeekProgressLine(c.position, c.fileSize, c.seconds), c.line)
        << c.position << " of " << c.fileSize;
  }
}

// A 300 x 100 window on a 1920 x 1080 screen with a taskbar 40 pixels thick.
TEST(SeekProgressPlacement, WindowGoesToTheCornerNextToTheTaskbarClock) {
  // Bottom and no taskbar both take the bottom-right corner: x = 1920 - 300 = 1620, and y is 1040
  // - 100 = 940 or 1080 - 100 = 980.
  const struct {
    const char* taskbar;
    ScreenRect workArea;
    int x;
    int y;
  } cases[] = {
      {"bottom", {0, 0, 1920, 1040}, 1620, 940},
      {"none", {0, 0, 1920, 1080}, 1620, 980},
      {"right", {0, 0, 1880, 1080}, 1580, 980},
      {"left", {40, 0, 1920, 1080}, 40, 980},
      {"top", {0, 40, 1920, 1080}, 1620, 40},
  };
  for (const auto& c : cases) {
    const ScreenPoint at = PlaceSeekProgressWindow(300, 100, c.workArea, 1920, 1080);
    EXPECT_EQ(at.x, c.x) << c.taskbar;
    EXPECT_EQ(at.y, c.y) << c.taskbar;
  }
}

}  // namespace
}  // namespace nimbrova
