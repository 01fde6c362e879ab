/*
 * Returns the Windows desktop window handle as an integer.
 */
#include "platform/window.h"

#include "platform/win32/windows_lean.h"

namespace nimbrova::os {

std::intptr_t GetDesktopWindow() { return reinterpret_cast<std::intptr_t>(::GetDesktopWindow()); }

}  // namespace nimbrova::os
