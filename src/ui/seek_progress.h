// The progress of the FLAC frame scan as the user sees it: the dialog's texts and where
// its window goes (shared by every system), and the display of each system, installed by
// mount/ through SetSeekProgressDisplay.
#pragma once

#include "common/seek_scan_progress.h"
#include "ui/screen_geometry.h"

#include <cstdint>
#include <string>

namespace nimbrova {

// "Recreate seek table for: <path>.\nThis can take up to 20 seconds, please wait a moment."
std::u16string SeekProgressMessage(const char16_t* filePath);

// The line under it, for example "42.0% Time Elapsed: 7 s" (SeekScanTenthsOfPercent).
std::u16string SeekProgressLine(std::uint64_t position, std::uint64_t fileSize, std::uint64_t elapsedSeconds);

// The top-left corner of the progress window: in the corner of the work area (the screen
// without the taskbar) next to the clock. A work area narrower than the screen has the
// taskbar at a side: at the right when the work area starts at x = 0 (bottom-right
// corner), else at the left (bottom-left corner). Else a work area lower than the screen
// that does not start at y = 0 has it at the top (top-right corner). Else it is at the
// bottom, or there is none (bottom-right corner).
ScreenPoint PlaceSeekProgressWindow(int width, int height, const ScreenRect& workArea, int screenWidth,
                                    int screenHeight);

// The display of this system. Show returns once it is up; close ends it. On Linux, a
// progress line redrawn on standard error when it is a terminal, and Ctrl-C sets
// progress->cancelled while the scan runs.
void ShowSeekProgress(SeekScanProgress* progress);
void CloseSeekProgress(SeekScanProgress* progress);

}  // namespace nimbrova
