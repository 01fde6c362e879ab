// The message window on Windows: the system's message box until the tool's own box with
// link controls takes its place.
#include "ui/message_box.h"

#include "platform/win32/windows_lean.h"

namespace nimbrova {

int LinkMessageBox(WindowHandle owner, const char16_t* text, const char16_t* caption, std::uint32_t type) {
  const int result = ::MessageBoxW(reinterpret_cast<HWND>(owner), os::AsWide(text != nullptr ? text : u""),
                                   os::AsWide(caption != nullptr ? caption : u""), type);
  // Every way of ending an OK box is OK.
  if ((type & 0xF) == kMbOk && result != 0) return kIdOk;
  return result;
}

}  // namespace nimbrova
