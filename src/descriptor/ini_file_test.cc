#include "descriptor/ini_file.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrova {
namespace {

constexpr char kText[] =
    "Version=0\n"  // before any section: not read
    "[CloneCD]\r\n"
    "Version=3\r\n"
    "  [ Disc ]  \n"
    "TocEntries = 12  \n"
    "; Sessions=9\n"
    "Sessions=1\n"
    "Sessions=2\n"
    "Quoted=\"a b\"\n"
    "Single=' x '\n"
    "Half=\"open\n"
    "NoValue\n"
    "Empty=\n"
    "=orphan\n"
    "[disc]\n"
    "Late=1\n"
    "[Entry 0]\n"
    "Point=0xa0\n"
    "[Broken\n"
    "Inside=1\n"
    "Long=";

TEST(IniFile, LooksUpAsTheProfileServiceDoes) {
  std::string text = kText;
  text += std::string(300, '7') + "\n";
  const IniFile file(text);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"CloneCD", "Version", "3"},
      {"CLONECD", "version", "3"},         // names without regard to case
      {"Disc", "TocEntries", "12"},        // blanks around the key and the value, section name trimmed
      {"Disc", "Sessions", "1"},           // the first of two keys; a ';' line is no key
      {"Disc", "Quoted", "a b"},           // enclosing quotes taken off
      {"Disc", "Single", " x "},
      {"Disc", "Half", "\"open"},          // a lone quote stays
      {"Disc", "NoValue", ""},             // a line without '=' is a key without value
      {"Disc", "Empty", ""},
      {"Disc", "Late", "<none>"},          // a second [Disc] is not read
      {"Entry 0", "Inside", "1"},          // a '[' line without ']' opens no section
      {"Entry 0", "Point", "0xa0"},
      {"Entry 1", "Point", "<none>"},
      {"Disc", "Missing", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(file.Get(c.section, c.key, "<none>"), c.expected);
  }
  // A value is cut to what a 256-byte buffer holds.
  EXPECT_EQ(file.Get("Entry 0", "Long"), std::string(255, '7'));
  EXPECT_TRUE(file.HasSection("ENTRY 0"));
  EXPECT_FALSE(file.HasSection("Nothing"));
}

// A section of many keys ([CDText] of a full CD-TEXT block has 3640) is indexed by hash:
// the same rules hold there.
TEST(IniFile, LargeSectionsFollowTheSameRules) {
  std::string text = "[Small]\nEntry 1=small\n[CDText]\n";
  for (int i = 0; i < 100; ++i) text += "Entry " + std::to_string(i) + "=" + std::to_string(i) + "\n";
  text += "ENTRY 50=second\n[Other]\nEntry 2=other\n";
  const IniFile file(text);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(file.Get("cdtext", "entry " + std::to_string(i)), std::to_string(i));
  EXPECT_EQ(file.Get("CDText", "Entry 50"), "50");
  EXPECT_EQ(file.Get("CDText", "Entry 100", "<none>"), "<none>");
  EXPECT_EQ(file.Get("Small", "Entry 1"), "small");
  EXPECT_EQ(file.Get("Other", "Entry 2"), "other");
  EXPECT_EQ(file.Get("CDText", "Entry 2x", "<none>"), "<none>");
}

TEST(ParseUnsigned32, ConvertsAsTheWindowsRuntimeDoes) {
  struct Case {
    const char* text;
    int base;
    std::uint32_t value;
    std::size_t end;
  };
  const Case cases[] = {
      {"42", 10, 42, 2},
      {"  7x", 10, 7, 3},
      {"0xa0", 16, 0xA0, 4},
      {"A2", 16, 0xA2, 2},
      {"0x", 16, 0, 1},           // the 0 alone
      {"0xa0", 10, 0, 1},         // base 10 stops at the x
      {"abc", 10, 0, 0},          // nothing to convert
      {"", 10, 0, 0},
      {"-1", 10, 0xFFFFFFFFu, 2},  // a minus negates
      {"+5", 10, 5, 2},
      {"4294967295", 10, 0xFFFFFFFFu, 10},
      {"4294967296", 10, 0xFFFFFFFFu, 10},     // past 32 bits: the largest value
      {"99999999999999999999", 10, 0xFFFFFFFFu, 20},
      {"-99999999999", 10, 0xFFFFFFFFu, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t end = 99;
    EXPECT_EQ(ParseUnsigned32(c.text, c.base, &end), c.value);
    EXPECT_EQ(end, c.end);
  }
}

}  // namespace
}  // namespace nimbrova
