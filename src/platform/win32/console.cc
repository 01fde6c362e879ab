// Console output on Windows: through the C runtime's streams in text mode, so "\n"
// becomes "\r\n" exactly as printf writes it; text in the ANSI code page.
#include "platform/console.h"

#include "platform/text.h"
#include "platform/system.h"

#include <cstdio>
#include <io.h>
#include <string>
#include <vector>

namespace nimbrova::os {

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool ReadStandardInputLine(std::string* line) {
  std::string text;
  char chunk[256];
  bool any = false;
  while (std::fgets(chunk, sizeof chunk, stdin) != nullptr) {
    any = true;
    text += chunk;
    if (!text.empty() && text.back() == '\n') break;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (line != nullptr) *line = std::move(text);
  return any;
}

int ConsolePrintArgs(const char* format, std::span<const FormatArg> args) {
  // The formatter writes UTF-16 arguments as UTF-8; the console wants the ANSI code page,
  // so those arguments are converted here and passed on as 8-bit text.
  std::vector<std::string> converted;
  converted.reserve(args.size());
  std::vector<FormatArg> list(args.begin(), args.end());
  for (FormatArg& arg : list) {
    if (arg.kind != FormatArg::Kind::kText16 || arg.text16 == nullptr) continue;
    converted.push_back(Utf16ToAnsi(arg.text16));
    arg = FormatArg(converted.back().c_str());
  }
  const std::string text = FormatNarrow(format, list);
  WriteStandardOutput(text);
  return static_cast<int>(text.size());
}

int ConsolePrintWideArgs(const char16_t* format, std::span<const FormatArg> args) {
  const std::string text = Utf16ToAnsi(FormatWideString(format, args));
  WriteStandardOutput(text);
  return static_cast<int>(text.size());
}

}  // namespace nimbrova::os
