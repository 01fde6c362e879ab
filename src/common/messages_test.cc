/*
 * Pins every message text by its raw number and checks that numbers outside the table give an
 * empty, non-null string.
 */
#include "common/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrova {
namespace {

// Numbers are written as plain values, so a renumbered constant fails here just as a changed text
// does.
TEST(Messages, TheTableTexts) {
  struct Case {
    std::uint32_t number;
    std::u16string text;
  };
  const Case cases[] = {
      {22,
       u"Nimbrova will now install its driver which is required to create a virtual CD-ROM.\n\nDo you want to "
       u"continue?"},
      {24, u"You need to restart your computer to use Nimbrova!"},
      {27, u"Can't find the file %s."},
      {28, u"Unrecognized media or invalid format."},
      {30,
       u"This file format is not supported. The audio CD image should be 16-bit/44.1 kHz stereo.\n\nFile: "
       u"%s\nBit depth: %d-bit\nSampling rate: %s kHz\nChannel(s): %d"},
      {31, u"Couldn't Mount File"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetMessageText(c.number), c.text) << c.number;
}

TEST(Messages, UnknownNumbersGiveEmptyText) {
  // Covers the holes between used numbers, the neighbours of the lowest and highest numbers, and
  // both ends of the range.
  for (std::uint32_t number : {0u, 21u, 23u, 25u, 26u, 29u, 32u, 0xFFFFFFFFu}) {
    // ASSERT stops the loop before the next line reads through a null pointer.
    ASSERT_NE(GetMessageText(number), nullptr) << number;
    EXPECT_EQ(GetMessageText(number)[0], u'\0') << number;
  }
}

TEST(Messages, LineFeedsAreRealCharacters) {
  const std::u16string text = GetMessageText(kMessageInstallDriver);
  EXPECT_NE(text.find(u"CD-ROM.\n\nDo"), std::u16string::npos);
  // No backslash may appear, so each \n in the source must have reached the text as one line-feed
  // unit.
  EXPECT_EQ(text.find(u'\\'), std::u16string::npos);
}

}  // namespace
}  // namespace nimbrova
