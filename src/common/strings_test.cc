#include "common/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace nimbrova {
namespace {

TEST(Strings, Utf8RoundTrips) {
  const std::string samples[] = {
      "",
      "D:\\images\\a.cue",
      "caf\xC3\xA9",                       // U+00E9, two bytes
      "\xE2\x82\xAC 10",                   // U+20AC, three bytes
      "\xF0\x9F\x92\xBF disc",             // U+1F4BF, four bytes: a surrogate pair
      "\xEF\xBF\xBF\xF4\x8F\xBF\xBF",      // U+FFFF and U+10FFFF, the ends of the ranges
      std::string("a\0b", 3),              // an embedded NUL is text like any other
  };
  for (const std::string& text : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text) << text;
}

TEST(Strings, Utf8ToUtf16Units) {
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x92\xBF"), u"\xD83D\xDCBF");
  EXPECT_EQ(Utf8ToUtf16("caf\xC3\xA9"), u"caf\u00E9");
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D\xDCBF"), "\xF0\x9F\x92\xBF");
}

TEST(Strings, BytesThatAreNotUtf8TravelAsLoneSurrogatesAndComeBack) {
  // Every byte of a maximal ill-formed subpart (Unicode 15, section 3.9, table 3-8)
  // becomes U+DC00 + byte; the bytes around it decode as usual.
  struct Case {
    const char* name;
    std::string input;
    std::u16string expected;
  };
  const Case cases[] = {
      {"lone continuation", "a\x80z", u"a\xDC80z"},
      {"lead at the end", "a\xC3", u"a\xDCC3"},
      {"truncated three-byte", "\xE2\x82z", u"\xDCE2\xDC82z"},
      {"truncated four-byte then ASCII", "\xF0\x9F\x92" "A", u"\xDCF0\xDC9F\xDC92" "A"},
      {"overlong two-byte", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"never a lead byte", "\xFF\xFE", u"\xDCFF\xDCFE"},
      {"lead interrupted by a lead", "\xE2\xC3\xA9", u"\xDCE2\u00E9"},
      {"Latin-1 file name", "caf\xE9.iso", u"caf\xDCE9.iso"},
      {"a real U+FFFD stays", "\xEF\xBF\xBD", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << c.name;
    EXPECT_EQ(Utf16ToUtf8(c.expected), c.input) << c.name;
  }
  // Any byte string survives the trip.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  all += "\xC3\xA9\xF0\x9F\x92\xBF\xE2\x82";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(all)), all);
}

TEST(Strings, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string expected;
  };
  const Case cases[] = {
      {"high at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"low alone, outside the escaped bytes", u"\xDC7Fz", "\xEF\xBF\xBDz"},
      {"low of an escaped byte", u"\xDCBFz", "\xBFz"},
      {"high then not low", u"\xD83Dz", "\xEF\xBF\xBDz"},
      {"low then high", u"\xDD00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.input), c.expected) << c.name;
}

TEST(Strings, WideLength) {
  EXPECT_EQ(WideLength(u""), 0u);
  EXPECT_EQ(WideLength(u"abc"), 3u);
  EXPECT_EQ(WideLength(nullptr), 0u);
}

TEST(Strings, WideCopyNHasWcsncpySemantics) {
  char16_t buffer[6];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  WideCopyN(buffer, u"ab", 5);  // shorter: padded with NULs up to count, no further
  EXPECT_EQ(std::u16string(buffer, 6), std::u16string(u"ab\0\0\0#", 6));

  std::fill(std::begin(buffer), std::end(buffer), u'#');
  WideCopyN(buffer, u"abcdefgh", 4);  // longer: cut, and no NUL added
  EXPECT_EQ(std::u16string(buffer, 6), u"abcd##");

  std::fill(std::begin(buffer), std::end(buffer), u'#');
  WideCopyN(buffer, u"abcd", 4);  // exactly count: no NUL either
  EXPECT_EQ(std::u16string(buffer, 6), u"abcd##");
}

int Sign(int value) { return (value > 0) - (value < 0); }

TEST(Strings, WideCompareNoCaseFoldsOnlyAsciiLetters) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  };
  const Case cases[] = {
      {u"CUE", u"cue", 0},
      {u"Image.ISO", u"image.iso", 0},
      {u"abc", u"abd", -1},
      {u"abd", u"ABC", 1},
      {u"ab", u"abc", -1},
      {u"", u"", 0},
      {u"\u00C9", u"\u00E9", -1},  // É and é differ: only A-Z fold
      {u"[", u"a", -1},            // '[' (0x5B) sorts below 'a' (0x61) because 'A' folds to 'a'
      {u"_", u"A", -1},            // '_' (0x5F) is below 'a' after folding, above 'A' before
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(WideCompareNoCase(c.a, c.b)), c.sign) << Utf16ToUtf8(c.a) << " vs " << Utf16ToUtf8(c.b);
    EXPECT_EQ(Sign(WideCompareNoCase(c.b, c.a)), -c.sign);
  }
}

TEST(Strings, WideCompareNoCaseN) {
  EXPECT_EQ(WideCompareNoCaseN(u"\\\\.\\CdRom1", u"\\\\.\\cdrom2", 9), 0);
  EXPECT_LT(WideCompareNoCaseN(u"\\\\.\\CdRom1", u"\\\\.\\cdrom2", 10), 0);
  EXPECT_EQ(WideCompareNoCaseN(u"ab", u"AB", 10), 0);  // stops at the NUL
  EXPECT_EQ(WideCompareNoCaseN(u"x", u"y", 0), 0);
}

TEST(Strings, WideToIntHasWtoiSemantics) {
  struct Case {
    const char16_t* text;
    int value;
  };
  const Case cases[] = {
      {u"42", 42},
      {u"  \t-17", -17},
      {u"+8", 8},
      {u"12abc", 12},
      {u"abc", 0},
      {u"", 0},
      {u"-", 0},
      {u"- 5", 0},
      {u"007", 7},
      {u"2147483647", INT_MAX},
      {u"-2147483648", INT_MIN},
      {u"2147483648", INT_MAX},
      {u"99999999999999999999999", INT_MAX},
      {u"-99999999999999999999999", INT_MIN},
      {u"\x0661", 0},  // an Arabic-Indic digit is not a decimal digit here
  };
  for (const Case& c : cases) EXPECT_EQ(WideToInt(c.text), c.value) << Utf16ToUtf8(c.text);
  EXPECT_EQ(WideToInt(nullptr), 0);
}

}  // namespace
}  // namespace nimbrova
