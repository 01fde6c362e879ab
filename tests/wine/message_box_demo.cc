// message_box_demo: shows one LinkMessageBox, as the program would, and prints the button
// it ends with, so that the Wine checks can drive the box with dialog_probe and compare.
//
//   message_box_demo STYLE CAPTION TEXT
//
// STYLE is the MB_ style word (decimal or 0x hex). In TEXT, "\n" stands for a line break
// and "\\" for a backslash. Prints "result N" (N the button id, 0 when the box failed).
#include "ui/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::u16string Unescape(const wchar_t* text) {
  std::u16string out;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (c[0] == L'\\' && c[1] == L'n') {
      out += u'\n';
      ++c;
    } else if (c[0] == L'\\' && c[1] == L'\\') {
      out += u'\\';
      ++c;
    } else {
      out += static_cast<char16_t>(*c);
    }
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: message_box_demo STYLE CAPTION TEXT\n", stderr);
    return 1;
  }
  wchar_t* end = nullptr;
  const unsigned long style = std::wcstoul(argv[1], &end, 0);
  if (end == argv[1] || *end != L'\0') {
    std::fputs("message_box_demo: STYLE is not a number\n", stderr);
    return 1;
  }
  const std::u16string caption = Unescape(argv[2]);
  const std::u16string text = Unescape(argv[3]);
  const int result = nimbrova::LinkMessageBox(0, text.c_str(), caption.c_str(), static_cast<std::uint32_t>(style));
  std::printf("result %d\n", result);
  return 0;
}
