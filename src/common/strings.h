// UTF-16 strings (char16_t) and the conversions at the edges.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrova {

// Linux names files, arguments and console text in bytes that need not be UTF-8. A byte
// of an ill-formed sequence becomes the lone surrogate U+DC00 + byte (U+DC80 to U+DCFF),
// and Utf16ToUtf8 turns such a unit back into the byte, so any byte string survives the
// trip through UTF-16 unchanged. Other lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The C runtime's wide-string helpers, for NUL-terminated UTF-16 buffers.
std::size_t WideLength(const char16_t* text);
// wcsncpy: copies at most count units, pads with NULs; no NUL is added when text is longer.
void WideCopyN(char16_t* destination, const char16_t* text, std::size_t count);
// _wcsicmp / _wcsnicmp: compares with the letters A-Z folded to lower case.
int WideCompareNoCase(const char16_t* a, const char16_t* b);
int WideCompareNoCaseN(const char16_t* a, const char16_t* b, std::size_t count);
// _wtoi: optional blanks, an optional sign, decimal digits; 0 when there are none.
int WideToInt(const char16_t* text);
// Folds A-Z to a-z, nothing else.
constexpr char16_t FoldAsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }
constexpr char16_t FoldAsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }

}  // namespace nimbrova
