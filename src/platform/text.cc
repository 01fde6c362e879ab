/*
 * Binds the UTF-16 formatting engine to this system's ANSI code page by passing os::AnsiToUtf16 as
 * the converter for 8-bit arguments.
 */
#include "platform/text.h"

#include "platform/system.h"

namespace nimbrova {

std::size_t FormatWideArgs(char16_t* output, std::size_t outputUnits, const char16_t* format,
                           std::span<const FormatArg> args) {
  return FormatWideArgs(output, outputUnits, format, args, os::AnsiToUtf16);
}

std::u16string FormatWideString(const char16_t* format, std::span<const FormatArg> args) {
  return FormatWideString(format, args, os::AnsiToUtf16);
}

}  // namespace nimbrova
