// UTF-16 formatting with 8-bit arguments in the system's ANSI code page (UTF-8 on Linux):
// the formatting engine of common/format.h bound to this system's code page.
#pragma once

#include "common/format.h"

#include <cstddef>
#include <span>
#include <string>

namespace nimbrova {

std::size_t FormatWideArgs(char16_t* output, std::size_t outputUnits, const char16_t* format,
                           std::span<const FormatArg> args);
std::u16string FormatWideString(const char16_t* format, std::span<const FormatArg> args);

template <typename... Args>
std::size_t FormatWide(char16_t* output, std::size_t outputUnits, const char16_t* format,
                       const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return FormatWideArgs(output, outputUnits, format, std::span<const FormatArg>(list, sizeof...(Args)));
}

}  // namespace nimbrova
