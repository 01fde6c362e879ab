// Windows of the system shell that the program refers to without drawing anything.
#pragma once

#include <cstdint>

namespace nimbrova::os {

// The desktop window (GetDesktopWindow), the owner of windows that have no other. On
// Linux there is no such window and the answer is 0, which means "no owner" everywhere.
std::intptr_t GetDesktopWindow();

}  // namespace nimbrova::os
