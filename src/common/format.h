// printf-style formatting shared by the console and the UTF-16 texts of the message
// windows. Arguments are passed as a list of FormatArg, so a wrong type is caught at
// compile time and a missing argument formats as nothing instead of reading the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace nimbrova {

struct FormatArg {
  enum class Kind { kNone, kSigned, kUnsigned, kText8, kText16, kChar };
  Kind kind = Kind::kNone;
  std::int64_t number = 0;
  const char* text8 = nullptr;
  const char16_t* text16 = nullptr;

  constexpr FormatArg() = default;
  template <typename T>
    requires std::is_integral_v<T> && std::is_signed_v<T>
  constexpr FormatArg(T v) : kind(Kind::kSigned), number(v) {}
  template <typename T>
    requires std::is_integral_v<T> && std::is_unsigned_v<T>
  constexpr FormatArg(T v) : kind(Kind::kUnsigned), number(static_cast<std::int64_t>(v)) {}
  constexpr FormatArg(char c) : kind(Kind::kChar), number(static_cast<unsigned char>(c)) {}
  constexpr FormatArg(char16_t c) : kind(Kind::kChar), number(c) {}
  constexpr FormatArg(const char* s) : kind(Kind::kText8), text8(s) {}
  constexpr FormatArg(char* s) : kind(Kind::kText8), text8(s) {}
  constexpr FormatArg(const char16_t* s) : kind(Kind::kText16), text16(s) {}
  constexpr FormatArg(char16_t* s) : kind(Kind::kText16), text16(s) {}
  FormatArg(const std::string& s) : kind(Kind::kText8), text8(s.c_str()) {}
  FormatArg(const std::u16string& s) : kind(Kind::kText16), text16(s.c_str()) {}
};

// 8-bit printf-style format (the C runtime's printf with its Windows conventions):
// %s and %hs 8-bit text, %ws, %ls and %S UTF-16 text, %d %i %u %x %X %c %%, flags '-'
// and '0', a width and a precision. UTF-16 arguments are converted to UTF-8. Returns
// the formatted bytes.
std::string FormatNarrow(const char* format, std::span<const FormatArg> args);

// Turns 8-bit text into UTF-16. Which code page 8-bit text is in belongs to the system:
// platform/text.h passes its ANSI code page, which is what callers normally want.
using AnsiDecoder = std::u16string (*)(std::string_view text);

// wsprintfW-style UTF-16 format: %s and %ws UTF-16 text, %S and %hs 8-bit text (through
// decodeAnsi), %d %i %u %x %X %c %%, flags '-' and '0', a width. Writes at most
// outputUnits - 1 units and a NUL (nothing when outputUnits is 0). Returns the units
// written without the NUL.
std::size_t FormatWideArgs(char16_t* output, std::size_t outputUnits, const char16_t* format,
                           std::span<const FormatArg> args, AnsiDecoder decodeAnsi);
std::u16string FormatWideString(const char16_t* format, std::span<const FormatArg> args, AnsiDecoder decodeAnsi);

}  // namespace nimbrova
