#include "common/format.h"

#include "common/strings.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace nimbrova {

namespace {

// Collects the output up to a limit of units; what would go beyond it is dropped.
template <typename Char>
class Sink {
 public:
  explicit Sink(std::size_t limit) : limit_(limit) {}

  void Put(Char c) {
    if (out_.size() < limit_) {
      out_.push_back(c);
    } else {
      truncated_ = true;
    }
  }
  void Put(std::basic_string_view<Char> text) {
    for (Char c : text) Put(c);
  }
  void Pad(Char c, std::size_t count) {
    for (std::size_t i = 0; i < count && !truncated_; ++i) Put(c);
  }
  bool Full() const { return truncated_; }

  std::basic_string<Char> Take() {
    // A cut must not leave the first half of a surrogate pair at the end.
    if constexpr (std::is_same_v<Char, char16_t>) {
      if (truncated_ && !out_.empty() && out_.back() >= 0xD800 && out_.back() <= 0xDBFF) out_.pop_back();
    }
    return std::move(out_);
  }

 private:
  std::basic_string<Char> out_;
  std::size_t limit_;
  bool truncated_ = false;
};

struct Directive {
  bool leftAlign = false;
  bool zeroPad = false;
  bool plusSign = false;
  bool spaceSign = false;
  bool alternate = false;
  std::size_t width = 0;
  bool hasPrecision = false;
  std::size_t precision = 0;
  enum class Size { kDefault, kShort, kLong, kWide, kLongLong } size = Size::kDefault;
};

// Widths and precisions are capped so a huge number in a format cannot drive a huge output.
constexpr std::size_t kMaxWidth = 4096;

template <typename Char>
std::size_t ReadNumber(const Char*& p) {
  std::size_t value = 0;
  while (*p >= Char('0') && *p <= Char('9')) {
    value = value * 10 + static_cast<std::size_t>(*p - Char('0'));
    if (value > kMaxWidth) value = kMaxWidth;
    ++p;
  }
  return value;
}

// The text of an argument converted to the output's encoding: 8-bit text is the ANSI code
// page, UTF-16 text is converted to UTF-8 for the 8-bit output. The precision counts units
// of the argument, as the C runtime does, and never splits a surrogate pair.
template <typename Char>
std::basic_string<Char> TextOf(const FormatArg& arg, const Directive& directive, AnsiDecoder decodeAnsi) {
  if (arg.kind == FormatArg::Kind::kText8) {
    std::string_view text = arg.text8 != nullptr ? std::string_view(arg.text8) : std::string_view("(null)");
    if (directive.hasPrecision && directive.precision < text.size()) text = text.substr(0, directive.precision);
    if constexpr (std::is_same_v<Char, char>) {
      return std::string(text);
    } else {
      return decodeAnsi(text);
    }
  }
  if (arg.kind == FormatArg::Kind::kText16) {
    std::u16string_view text = arg.text16 != nullptr ? std::u16string_view(arg.text16) : std::u16string_view(u"(null)");
    if (directive.hasPrecision && directive.precision < text.size()) {
      std::size_t cut = directive.precision;
      if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF && text[cut] >= 0xDC00 &&
          text[cut] <= 0xDFFF) {
        --cut;
      }
      text = text.substr(0, cut);
    }
    if constexpr (std::is_same_v<Char, char>) {
      return Utf16ToUtf8(text);
    } else {
      return std::u16string(text);
    }
  }
  // A missing argument, or a number where text was asked for, formats as nothing.
  return {};
}

// %c: 'narrowChar' says whether the conversion names an 8-bit character (%c of printf, %C
// and %hc of wsprintfW) or a UTF-16 unit (%C, %lc and %wc of printf, %c of wsprintfW).
template <typename Char>
std::basic_string<Char> CharOf(const FormatArg& arg, bool narrowChar, AnsiDecoder decodeAnsi) {
  if (arg.kind != FormatArg::Kind::kChar && arg.kind != FormatArg::Kind::kSigned &&
      arg.kind != FormatArg::Kind::kUnsigned) {
    return {};
  }
  if (narrowChar) {
    const char byte = static_cast<char>(static_cast<std::uint8_t>(arg.number));
    if constexpr (std::is_same_v<Char, char>) {
      return std::string(1, byte);
    } else {
      const std::string_view one(&byte, 1);
      return decodeAnsi(one);
    }
  }
  const char16_t unit = static_cast<char16_t>(static_cast<std::uint16_t>(arg.number));
  if constexpr (std::is_same_v<Char, char>) {
    return Utf16ToUtf8(std::u16string_view(&unit, 1));
  } else {
    return std::u16string(1, unit);
  }
}

template <typename Char>
void PutPadded(Sink<Char>& sink, const Directive& directive, std::basic_string_view<Char> text) {
  const std::size_t pad = directive.width > text.size() ? directive.width - text.size() : 0;
  if (!directive.leftAlign) sink.Pad(Char(' '), pad);
  sink.Put(text);
  if (directive.leftAlign) sink.Pad(Char(' '), pad);
}

// d i u x X o: the C runtime reads a 32-bit value unless the size says 64 bits.
template <typename Char>
void PutInteger(Sink<Char>& sink, const Directive& directive, const FormatArg& arg, Char conversion) {
  std::int64_t value = 0;
  if (arg.kind == FormatArg::Kind::kSigned || arg.kind == FormatArg::Kind::kUnsigned ||
      arg.kind == FormatArg::Kind::kChar) {
    value = arg.number;
  }
  const bool isSigned = conversion == Char('d') || conversion == Char('i');
  const bool wide64 = directive.size == Directive::Size::kLongLong;
  bool negative = false;
  std::uint64_t magnitude;
  if (isSigned) {
    const std::int64_t v = wide64 ? value : static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    negative = v < 0;
    magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  } else {
    magnitude = wide64 ? static_cast<std::uint64_t>(value) : static_cast<std::uint32_t>(value);
  }
  if (directive.size == Directive::Size::kShort) {
    if (isSigned) {
      const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
      negative = v < 0;
      magnitude = negative ? static_cast<std::uint64_t>(-std::int32_t{v}) : static_cast<std::uint64_t>(v);
    } else {
      magnitude = static_cast<std::uint16_t>(value);
    }
  }

  unsigned base = 10;
  const char* digitSet = "0123456789abcdef";
  if (conversion == Char('x')) base = 16;
  if (conversion == Char('X')) {
    base = 16;
    digitSet = "0123456789ABCDEF";
  }
  if (conversion == Char('o')) base = 8;

  Char digits[24];
  std::size_t digitCount = 0;
  for (std::uint64_t m = magnitude; m != 0; m /= base) digits[digitCount++] = Char(digitSet[m % base]);
  // printf: precision 0 with the value 0 prints no digits.
  const std::size_t minDigits = directive.hasPrecision ? directive.precision : 1;

  std::basic_string<Char> prefix;
  if (negative) {
    prefix.push_back(Char('-'));
  } else if (isSigned && directive.plusSign) {
    prefix.push_back(Char('+'));
  } else if (isSigned && directive.spaceSign) {
    prefix.push_back(Char(' '));
  }
  if (directive.alternate && magnitude != 0 && base == 16) {
    prefix.push_back(Char('0'));
    prefix.push_back(conversion);
  }
  std::size_t zeros = minDigits > digitCount ? minDigits - digitCount : 0;
  if (directive.alternate && base == 8 && zeros == 0 && (digitCount == 0 || magnitude != 0)) zeros = 1;
  const std::size_t body = prefix.size() + zeros + digitCount;
  if (directive.zeroPad && !directive.leftAlign && !directive.hasPrecision && directive.width > body) zeros += directive.width - body;

  const std::size_t length = prefix.size() + zeros + digitCount;
  const std::size_t pad = directive.width > length ? directive.width - length : 0;
  if (!directive.leftAlign) sink.Pad(Char(' '), pad);
  sink.Put(std::basic_string_view<Char>(prefix));
  sink.Pad(Char('0'), zeros);
  while (digitCount > 0) sink.Put(digits[--digitCount]);
  if (directive.leftAlign) sink.Pad(Char(' '), pad);
}

// The one formatting engine. 'wideConventions' selects wsprintfW's meaning of the letters
// (%s UTF-16, %S 8-bit) over the C runtime's printf (%s 8-bit, %S UTF-16). Each argument
// carries its own type, so text is always converted from what it really is; the letter
// only decides what a %c names and the unit a precision counts.
template <typename Char>
std::basic_string<Char> Format(const Char* format, std::span<const FormatArg> args, std::size_t limit,
                               bool wideConventions, AnsiDecoder decodeAnsi) {
  Sink<Char> sink(limit);
  if (format == nullptr) return sink.Take();
  std::size_t next = 0;
  const FormatArg missing;
  auto take = [&]() -> const FormatArg& { return next < args.size() ? args[next++] : missing; };

  for (const Char* p = format; *p != 0 && !sink.Full();) {
    if (*p != Char('%')) {
      sink.Put(*p++);
      continue;
    }
    const Char* start = p++;
    Directive directive;
    for (;; ++p) {
      if (*p == Char('-')) {
        directive.leftAlign = true;
      } else if (*p == Char('0')) {
        directive.zeroPad = true;
      } else if (*p == Char('+')) {
        directive.plusSign = true;
      } else if (*p == Char(' ')) {
        directive.spaceSign = true;
      } else if (*p == Char('#')) {
        directive.alternate = true;
      } else {
        break;
      }
    }
    if (*p == Char('*')) {
      ++p;
      const FormatArg& w = take();
      std::int64_t width = w.kind == FormatArg::Kind::kNone || w.kind == FormatArg::Kind::kText8 ||
                                   w.kind == FormatArg::Kind::kText16
                               ? 0
                               : static_cast<std::int32_t>(w.number);
      if (width < 0) {
        directive.leftAlign = true;
        width = -width;
      }
      directive.width = static_cast<std::size_t>(width > std::int64_t{kMaxWidth} ? kMaxWidth : width);
    } else {
      directive.width = ReadNumber(p);
    }
    if (*p == Char('.')) {
      ++p;
      directive.hasPrecision = true;
      if (*p == Char('*')) {
        ++p;
        const FormatArg& a = take();
        const std::int64_t precision =
            a.kind == FormatArg::Kind::kSigned || a.kind == FormatArg::Kind::kUnsigned ? a.number : 0;
        if (precision < 0) {
          directive.hasPrecision = false;  // a negative precision is taken as if it were omitted
        } else {
          directive.precision = static_cast<std::size_t>(precision > std::int64_t{kMaxWidth} ? kMaxWidth : precision);
        }
      } else {
        directive.precision = ReadNumber(p);
      }
    }
    // Size prefixes: h, hh, l, ll, w, L, I64, I32, I (pointer size: 64-bit here), j, z, t.
    if (*p == Char('h')) {
      ++p;
      directive.size = Directive::Size::kShort;
      if (*p == Char('h')) ++p;
    } else if (*p == Char('l')) {
      ++p;
      directive.size = Directive::Size::kLong;
      if (*p == Char('l')) {
        ++p;
        directive.size = Directive::Size::kLongLong;
      }
    } else if (*p == Char('w')) {
      ++p;
      directive.size = Directive::Size::kWide;
    } else if (*p == Char('L') || *p == Char('j') || *p == Char('z') || *p == Char('t')) {
      ++p;
      directive.size = Directive::Size::kLongLong;
    } else if (*p == Char('I')) {
      ++p;
      if (p[0] == Char('6') && p[1] == Char('4')) {
        p += 2;
        directive.size = Directive::Size::kLongLong;
      } else if (p[0] == Char('3') && p[1] == Char('2')) {
        p += 2;
      } else {
        directive.size = Directive::Size::kLongLong;
      }
    }

    const Char conversion = *p;
    if (conversion == 0) {
      // A format that ends inside a conversion: print it as it stands.
      sink.Put(std::basic_string_view<Char>(start, static_cast<std::size_t>(p - start)));
      break;
    }
    ++p;
    switch (static_cast<char32_t>(conversion)) {
      case U'%':
        sink.Put(Char('%'));
        break;
      case U's':
      case U'S': {
        Directive text = directive;
        text.zeroPad = false;
        const std::basic_string<Char> value = TextOf<Char>(take(), text, decodeAnsi);
        PutPadded(sink, directive, std::basic_string_view<Char>(value));
        break;
      }
      case U'c':
      case U'C': {
        bool narrowChar;
        if (directive.size == Directive::Size::kShort) {
          narrowChar = true;
        } else if (directive.size == Directive::Size::kLong || directive.size == Directive::Size::kWide) {
          narrowChar = false;
        } else {
          narrowChar = (conversion == Char('c')) != wideConventions;
        }
        const std::basic_string<Char> value = CharOf<Char>(take(), narrowChar, decodeAnsi);
        PutPadded(sink, directive, std::basic_string_view<Char>(value));
        break;
      }
      case U'd':
      case U'i':
      case U'u':
      case U'x':
      case U'X':
      case U'o':
        PutInteger(sink, directive, take(), conversion);
        break;
      default:
        // An unknown conversion is printed as it stands and takes no argument.
        sink.Put(std::basic_string_view<Char>(start, static_cast<std::size_t>(p - start)));
        break;
    }
  }
  return sink.Take();
}

}  // namespace

std::string FormatNarrow(const char* format, std::span<const FormatArg> args) {
  return Format<char>(format, args, std::numeric_limits<std::size_t>::max(), false, nullptr);
}

std::size_t FormatWideArgs(char16_t* output, std::size_t outputUnits, const char16_t* format,
                           std::span<const FormatArg> args, AnsiDecoder decodeAnsi) {
  if (output == nullptr || outputUnits == 0) return 0;
  const std::u16string text = Format<char16_t>(format, args, outputUnits - 1, true, decodeAnsi);
  const std::size_t count = text.size() < outputUnits - 1 ? text.size() : outputUnits - 1;
  for (std::size_t i = 0; i < count; ++i) output[i] = text[i];
  output[count] = 0;
  return count;
}

std::u16string FormatWideString(const char16_t* format, std::span<const FormatArg> args, AnsiDecoder decodeAnsi) {
  return Format<char16_t>(format, args, std::numeric_limits<std::size_t>::max(), true, decodeAnsi);
}

}  // namespace nimbrova
