/*
 * Checks FormatNarrow and the two wide formatters against literal expected texts, building each
 * argument list from FormatArg constructors. Narrow and Wide return whole strings. FormatWide
 * writes into a caller's buffer, and a guard-filled array checks that buffer for writes past the
 * given limit.
 */
#include "common/format.h"

#include "common/messages.h"
#include "common/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

// Each argument picks its FormatArg constructor by type, so 'o' becomes a character, 75 a signed
// number and u"w" UTF-16 text. With no arguments the span is empty.
template <typename... Args>
std::string Narrow(const char* format, const Args&... args) {
  const std::vector<FormatArg> list = {FormatArg(args)...};
  return FormatNarrow(format, list);
}

// 8-bit text in these tests is UTF-8; a Latin-1 decoder shows that the caller's decoder is
// the one used.
std::u16string DecodeUtf8(std::string_view text) { return Utf8ToUtf16(text); }
// Maps each byte to the unit of equal value, so a lone byte 0xE9 gives U+00E9, where DecodeUtf8
// would give the escaped unit U+DCE9.
std::u16string DecodeLatin1(std::string_view text) {
  std::u16string units;
  for (const char c : text) units.push_back(static_cast<unsigned char>(c));
  return units;
}

template <typename... Args>
std::u16string Wide(const char16_t* format, const Args&... args) {
  const std::vector<FormatArg> list = {FormatArg(args)...};
  return FormatWideString(format, list, DecodeUtf8);
}

template <typename... Args>
std::size_t FormatWide(char16_t* output, std::size_t outputUnits, const char16_t* format, const Args&... args) {
  const std::vector<FormatArg> list = {FormatArg(args)...};
  return FormatWideArgs(output, outputUnits, format, list, DecodeUtf8);
}

// Negative arguments to %u and %x show their 32-bit form: -1 gives 4294967295 and ffffffff. %llu,
// %I64d and %lld keep 64 bits. With '0' the zeros follow the sign, so -42 at width 5 gives -0042.
// '0' changes nothing for %s or when '-' is also given.
TEST(FormatNarrow, Conversions) {
  struct Case {
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {Narrow("Mount %ws to drive %d ", u"d:\\a.cue", 1), "Mount d:\\a.cue to drive 1 "},
      {Narrow("%s|%hs", "eight", "bit"), "eight|bit"},
      {Narrow("%ws|%ls|%S", u"w", u"l", u"S"), "w|l|S"},
      {Narrow("%ws", u"caf\u00E9 \xD83D\xDCBF"), "caf\xC3\xA9 \xF0\x9F\x92\xBF"},  // UTF-16 to UTF-8
      {Narrow("%d %i %d", 0, -42, INT32_MIN), "0 -42 -2147483648"},
      {Narrow("%u %u", 4000000000u, -1), "4000000000 4294967295"},
      {Narrow("%x %X %x", 0xBEEFu, 0xBEEFu, -1), "beef BEEF ffffffff"},
      {Narrow("%llu %I64d %lld", std::uint64_t{5000000000}, std::int64_t{-5000000000}, INT64_MIN),
       "5000000000 -5000000000 -9223372036854775808"},
      {Narrow("%c%c%lc", 'o', 75, u'\u00E9'), "oK\xC3\xA9"},
      {Narrow("100%%"), "100%"},
      {Narrow("[%5d|%-5d|%05d|%-05d]", 42, 42, 42, 42), "[   42|42   |00042|42   ]"},
      {Narrow("[%05d|%5d]", -42, -42), "[-0042|  -42]"},
      {Narrow("[%08X|%02x|%2x]", 0x1F2Eu, 5u, 0x123u), "[00001F2E|05|123]"},
      {Narrow("[%.3d|%.0d|%+d|% d]", 7, 0, 7, 7), "[007||+7| 7]"},
      {Narrow("[%#x|%#X|%#x]", 255, 255, 0), "[0xff|0XFF|0]"},
      {Narrow("[%6s|%-6s|%06s]", "ab", "ab", "ab"), "[    ab|ab    |    ab]"},
      {Narrow("[%.2s|%.2ws|%4.1s]", "abc", u"xyz", "abc"), "[ab|xy|   a]"},
      {Narrow("[%*d|%-*d|%.*s]", 4, 7, 3, 7, 2, "abc"), "[   7|7  |ab]"},
      {Narrow("[%ws]", u"\xD83D\xDCBF"), "[\xF0\x9F\x92\xBF]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// A null pointer of either text kind prints as (null). An unfinished specification at the end,
// such as "%-0", is copied with its flags.
TEST(FormatNarrow, OddFormats) {
  struct Case {
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      // Fewer arguments than conversions: nothing for text, 0 for numbers.
      {Narrow("a%sb%dc%xd%ce"), "ab0c0de"},
      {Narrow("%s and %s", "one"), "one and "},
      {Narrow("%s|%ws", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
       "(null)|(null)"},
      {Narrow("%d%%", 5, 6), "5%"},  // extra arguments are ignored
      {Narrow("%q %d", 9), "%q 9"},  // an unknown conversion stands as written, using nothing
      {Narrow("end %", 1), "end %"},
      {Narrow("end %-0", 1), "end %-0"},
      {Narrow("%.1ws", u"\xD83D\xDCBFz"), ""},  // a precision never splits a surrogate pair
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_EQ(FormatNarrow(nullptr, {}), "");
}

// The output stops at 4096 bytes, the digit included.
TEST(FormatNarrow, HugeWidthIsCapped) {
  EXPECT_EQ(Narrow("%999999999d", 1).size(), 4096u);
}

// Here %s is UTF-16 text, unlike in FormatNarrow, so the message table's %s takes a u"" argument.
// Missing arguments again give nothing for text and 0 for numbers.
TEST(FormatWide, Conversions) {
  struct Case {
    std::u16string got;
    std::u16string expected;
  };
  const Case cases[] = {
      {Wide(GetMessageText(kMessageCantFindFile), u"D:\\x.bin"), u"Can't find the file D:\\x.bin."},
      {Wide(u"%s|%ws", u"sixteen", u"wide"), u"sixteen|wide"},
      {Wide(u"%d %i %u", -5, 6, 7u), u"-5 6 7"},
      {Wide(u"%08X|%02X|%x", 0xABCu, 0xAu, 0xFFFFu), u"00000ABC|0A|ffff"},
      {Wide(u"[%-4d|%4d|%04u]", 3, 3, 3u), u"[3   |   3|0003]"},
      {Wide(u"%c%c", u'\u00E9', 'k'), u"\u00E9k"},
      {Wide(u"100%%"), u"100%"},
      {Wide(u"[%s|%d]"), u"[|0]"},
      {Wide(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FormatWide, EightBitTextGoesThroughTheCallersDecoder) {
  EXPECT_EQ(Wide(u"%S|%hs", "caf\xC3\xA9", "x"), u"caf\u00E9|x");
  EXPECT_EQ(Wide(u"%S", static_cast<const char*>(nullptr)), u"(null)");
  // The char constructor stores 0xE9 through unsigned char rather than as a negative number, so
  // the expected unit 0x00E9 is what DecodeLatin1 makes of it.
  const FormatArg latin1[] = {FormatArg("caf\xE9"), FormatArg('\xE9')};
  EXPECT_EQ(FormatWideString(u"%S %C", latin1, DecodeLatin1), u"caf\u00E9 \u00E9");
}

// Conversions are filled in order: u"a.flac" for %s, 24 for %d, the text u"96" for the second %s
// and 6 for the last %d.
TEST(FormatWide, MessageWithSeveralArguments) {
  EXPECT_EQ(Wide(GetMessageText(kMessageUnsupportedAudio), u"a.flac", 24, u"96", 6),
            u"This file format is not supported. The audio CD image should be 16-bit/44.1 kHz stereo.\n\n"
            u"File: a.flac\nBit depth: 24-bit\nSampling rate: 96 kHz\nChannel(s): 6");
}

// A guarded buffer: the units behind the limit must stay untouched.
struct Guarded {
  static constexpr char16_t kGuard = u'#';
  char16_t units[32];
  Guarded() { std::fill(std::begin(units), std::end(units), kGuard); }
  std::u16string Written(std::size_t count) const { return std::u16string(units, count); }
  // Scanning from the limit to the array's end proves nothing was written at or past the limit.
  bool GuardIntactFrom(std::size_t index) const {
    for (std::size_t i = index; i < std::size(units); ++i) {
      if (units[i] != kGuard) return false;
    }
    return true;
  }
};

TEST(FormatWide, OutputLimit) {
  struct Case {
    const char* name;
    std::size_t outputUnits;
    const char16_t* format;
    std::u16string expected;  // the units before the NUL
  };
  // A limit of n leaves room for n - 1 units and the NUL. "drive 7" has 7 units, so 8 holds it and
  // 7 keeps "drive ". "%d%d" makes "777", cut to "77" at 3. At 3 the surrogate pair after 'a'
  // would get only one unit of room, so the whole pair is dropped.
  const Case cases[] = {
      {"fits", 16, u"drive %d", u"drive 7"},
      {"exactly fits with the NUL", 8, u"drive %d", u"drive 7"},
      {"one short", 7, u"drive %d", u"drive "},
      {"cut inside a number", 3, u"%d%d", u"77"},
      {"cut inside padding", 5, u"%08X", u"0000"},
      {"room for the NUL only", 1, u"drive %d", u""},
      {"no half surrogate pair at the cut", 3, u"a\xD83D\xDCBF", u"a"},
      {"a whole pair that fits", 4, u"a\xD83D\xDCBF", u"a\xD83D\xDCBF"},
  };
  for (const Case& c : cases) {
    Guarded buffer;
    // Every case gets 7 and 77, and formats with fewer conversions ignore the rest.
    const std::size_t written = FormatWide(buffer.units, c.outputUnits, c.format, 7, 77);
    EXPECT_EQ(written, c.expected.size()) << c.name;
    EXPECT_EQ(buffer.Written(written), c.expected) << c.name;
    EXPECT_EQ(buffer.units[written], u'\0') << c.name;
    EXPECT_TRUE(buffer.GuardIntactFrom(c.outputUnits)) << c.name;
  }
}

// A limit of 0 writes not even the NUL, and a null buffer also reports 0.
TEST(FormatWide, ZeroUnitsWritesNothing) {
  Guarded buffer;
  EXPECT_EQ(FormatWide(buffer.units, 0, u"text"), 0u);
  EXPECT_TRUE(buffer.GuardIntactFrom(0));
  EXPECT_EQ(FormatWide(nullptr, 10, u"text"), 0u);
}

// Only the terminating NUL is written.
TEST(FormatWide, NullFormatGivesEmptyText) {
  Guarded buffer;
  EXPECT_EQ(FormatWide(buffer.units, 8, nullptr), 0u);
  EXPECT_EQ(buffer.units[0], u'\0');
}

}  // namespace
}  // namespace nimbrova
