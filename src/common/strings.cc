#include "common/strings.h"

#include <climits>
#include <cstdint>

namespace nimbrova {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Bytes that are not UTF-8 travel as U+DC80 to U+DCFF (0xDC00 plus the byte), lone low
// surrogates that no valid text holds.
constexpr char16_t kEscapedByteBase = 0xDC00;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at text[index] (Unicode 15, table 3-7, well-formed byte
// sequences). An ill-formed sequence gives kReplacement and consumes its maximal valid
// prefix, at least one byte (Unicode's "maximal subparts").
char32_t DecodeUtf8(std::string_view text, std::size_t& index) {
  const auto lead = static_cast<unsigned char>(text[index++]);
  if (lead < 0x80) return lead;
  int trailCount;
  char32_t value;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailCount = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailCount = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates are not characters
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailCount = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return kReplacement;
  }
  for (int i = 0; i < trailCount; ++i) {
    if (index >= text.size()) return kReplacement;
    const auto byte = static_cast<unsigned char>(text[index]);
    const unsigned char min = i == 0 ? low : 0x80;
    const unsigned char max = i == 0 ? high : 0xBF;
    if (byte < min || byte > max || !IsContinuation(byte)) return kReplacement;
    value = (value << 6) | (byte & 0x3F);
    ++index;
  }
  return value;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    const std::size_t start = index;
    const char32_t value = DecodeUtf8(text, index);
    if (value == kReplacement && !(index - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD")) {
      // Each byte of an ill-formed sequence (all of them 0x80 or above) as a lone low
      // surrogate, so that the bytes come back unchanged.
      for (std::size_t i = start; i < index; ++i) {
        out.push_back(static_cast<char16_t>(kEscapedByteBase + static_cast<unsigned char>(text[i])));
      }
    } else if (value >= 0x10000) {
      const char32_t offset = value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      const char32_t value = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      AppendUtf8(out, value);
      ++i;
    } else if (unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF) {
      out.push_back(static_cast<char>(unit - kEscapedByteBase));  // a byte Utf8ToUtf16 escaped
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::size_t WideLength(const char16_t* text) {
  if (text == nullptr) return 0;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

void WideCopyN(char16_t* destination, const char16_t* text, std::size_t count) {
  if (destination == nullptr) return;
  std::size_t i = 0;
  if (text != nullptr) {
    for (; i < count && text[i] != 0; ++i) destination[i] = text[i];
  }
  for (; i < count; ++i) destination[i] = 0;
}

int WideCompareNoCaseN(const char16_t* a, const char16_t* b, std::size_t count) {
  // A null pointer compares as the empty string rather than being dereferenced.
  const char16_t empty = 0;
  if (a == nullptr) a = &empty;
  if (b == nullptr) b = &empty;
  for (std::size_t i = 0; i < count; ++i) {
    const int left = FoldAsciiLower(a[i]);
    const int right = FoldAsciiLower(b[i]);
    if (left != right) return left - right;
    if (left == 0) return 0;
  }
  return 0;
}

int WideCompareNoCase(const char16_t* a, const char16_t* b) {
  return WideCompareNoCaseN(a, b, SIZE_MAX);
}

int WideToInt(const char16_t* text) {
  if (text == nullptr) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == u'+' || *text == u'-') {
    negative = *text == u'-';
    ++text;
  }
  // Accumulate the magnitude towards the sign's limit and stay there once reached.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
  std::int64_t magnitude = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    magnitude = magnitude * 10 + (*text - u'0');
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace nimbrova
