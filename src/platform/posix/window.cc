/*
 * Reports the desktop window handle as 0 on this back end.
 */
#include "platform/window.h"

namespace nimbrova::os {

std::intptr_t GetDesktopWindow() { return 0; }

}  // namespace nimbrova::os
