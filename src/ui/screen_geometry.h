// Rectangles and points on the screen, in pixels, as the windows of the tool place them.
#pragma once

namespace nimbrova {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

}  // namespace nimbrova
