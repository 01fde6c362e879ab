// Console output: the system's lines on standard output, byte for byte.
//
// ConsolePrint takes an 8-bit printf-style format; %ws and %S take UTF-16 (char16_t*)
// arguments, which are converted to the console's encoding. ConsolePrintWide takes a
// UTF-16 format of the same kind (%s and %ws UTF-16, %S 8-bit).
#pragma once

#include "common/format.h"

#include <span>
#include <string_view>

namespace nimbrova::os {

// Writes bytes to standard output (in text mode on Windows, so "\n" becomes "\r\n").
void WriteStandardOutput(std::string_view bytes);
// Writes bytes to standard error.
void WriteStandardError(std::string_view bytes);
// True when standard input / standard error is a terminal.
bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();
// Reads one line from standard input without its line end; false at end of input.
bool ReadStandardInputLine(std::string* line);

int ConsolePrintArgs(const char* format, std::span<const FormatArg> args);
int ConsolePrintWideArgs(const char16_t* format, std::span<const FormatArg> args);

template <typename... Args>
int ConsolePrint(const char* format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return ConsolePrintArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

template <typename... Args>
int ConsolePrintWide(const char16_t* format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return ConsolePrintWideArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

}  // namespace nimbrova::os
