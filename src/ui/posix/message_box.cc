// The message window on Linux: the box as text on standard error, the answer from
// standard input. Standard output is left to the program's console lines.
#include "ui/message_box.h"

#include "platform/console.h"
#include "ui/message_box_text.h"

#include <string>

namespace nimbrova {

int LinkMessageBox(WindowHandle /*owner*/, const char16_t* text, const char16_t* caption, std::uint32_t type) {
  os::WriteStandardError(RenderMessageBox(text, caption, type));

  // Every way of ending an OK box is OK, as with the window.
  const bool okBox = ButtonsOfStyle(type).count == 1;
  std::string line;
  if (os::StandardInputIsTerminal()) {
    for (;;) {
      os::WriteStandardError(MessageBoxPrompt(type));
      if (!os::ReadStandardInputLine(&line)) {
        os::WriteStandardError("\n");
        return okBox ? kIdOk : SafeButtonOfStyle(type);
      }
      if (okBox) return kIdOk;
      if (const int button = ParseMessageBoxAnswer(line, type); button != 0) return button;
    }
  }

  // From a pipe or a file each box takes one line. A line that names no button of the
  // set, or the end of the input, gives the safe answer.
  int button = SafeButtonOfStyle(type);
  if (os::ReadStandardInputLine(&line)) {
    if (const int named = ParseMessageBoxAnswer(line, type); named != 0) button = named;
  }
  if (okBox) button = kIdOk;
  os::WriteStandardError(std::string("Answer: ") + ButtonLabel(button) + "\n");
  return button;
}

}  // namespace nimbrova
