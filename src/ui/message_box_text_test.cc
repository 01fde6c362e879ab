/*
 * Checks the portable message-box logic against tables of cases: each style's buttons, default and
 * safe answer, how typed answers resolve, link stripping, and the exact frame and prompt.
 * SCOPED_TRACE names the style or answer of a failing case.
 */
#include "ui/message_box_text.h"

#include "ui/message_box.h"

#include <gtest/gtest.h>

namespace nimbrova {
namespace {

TEST(MessageBoxButtons, SetsDefaultsAndSafeAnswers) {
  struct Case {
    std::uint32_t style;
    int count;
    int first;
    int defaultButton;
    int safe;
  };
  // 0x100 makes the second button the default and 0x200 the third. 0x300 asks for a fourth, which
  // Yes/No lacks, so Yes stays the default. Style 0x9 has no buttons of its own and counts as one
  // OK button.
  const Case cases[] = {
      {kMbOk, 1, kIdOk, kIdOk, kIdOk},
      {kMbOkCancel | kMbIconInformation, 2, kIdOk, kIdOk, kIdCancel},
      {kMbOkCancel | 0x100, 2, kIdOk, kIdCancel, kIdCancel},  // MB_DEFBUTTON2
      {kMbAbortRetryIgnore, 3, kIdAbort, kIdAbort, kIdAbort},
      {kMbYesNoCancel | 0x200, 3, kIdYes, kIdCancel, kIdCancel},
      {kMbYesNo, 2, kIdYes, kIdYes, kIdNo},
      {kMbRetryCancel, 2, kIdRetry, kIdRetry, kIdCancel},
      {kMbCancelTryContinue, 3, kIdCancel, kIdCancel, kIdCancel},
      {kMbYesNo | 0x300, 2, kIdYes, kIdYes, kIdNo},  // default index beyond the set
      {0x9, 1, kIdOk, kIdOk, kIdOk},                 // a set without buttons is an OK box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const MessageBoxButtons buttons = ButtonsOfStyle(c.style);
    EXPECT_EQ(buttons.count, c.count);
    EXPECT_EQ(buttons.ids[0], c.first);
    EXPECT_EQ(DefaultButtonOfStyle(c.style), c.defaultButton);
    EXPECT_EQ(SafeButtonOfStyle(c.style), c.safe);
  }
}

TEST(MessageBoxAnswer, NamesAButtonOfTheSet) {
  struct Case {
    const char* answer;
    std::uint32_t style;
    int button;
  };
  // An empty answer takes the default, so with 0x100 it gives Cancel. A prefix must be unique
  // within the set: "c" names Cancel in OK/Cancel but nothing in Cancel/Try Again/Continue, where
  // "con" is needed.
  const Case cases[] = {
      {"ok", kMbOkCancel, kIdOk},
      {"OK", kMbOkCancel, kIdOk},
      {"  cancel \t", kMbOkCancel, kIdCancel},
      {"c", kMbOkCancel, kIdCancel},
      {"", kMbOkCancel, kIdOk},
      {"", kMbOkCancel | 0x100, kIdCancel},
      {"yes", kMbOkCancel, 0},  // not a button of this set
      {"no", kMbYesNo, kIdNo},
      {"Y", kMbYesNo, kIdYes},
      {"retry", kMbAbortRetryIgnore, kIdRetry},
      {"ignore", kMbAbortRetryIgnore, kIdIgnore},
      {"try again", kMbCancelTryContinue, kIdTryAgain},
      {"TryAgain", kMbCancelTryContinue, kIdTryAgain},
      {"c", kMbCancelTryContinue, 0},  // Cancel and Continue both start with it
      {"con", kMbCancelTryContinue, kIdContinue},
      {"okay", kMbOkCancel, 0},
      {"maybe", kMbYesNoCancel, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(ParseMessageBoxAnswer(c.answer, c.style), c.button);
  }
}

// Only <a ...> and </a> go; other brackets and tags such as <b> stay, and an unclosed "<a href"
// stays as text.
TEST(MessageBoxText, LinkTagsAreShownAsPlainText) {
  EXPECT_EQ(StripLinkMarkup(u"Get it <a href=\"https://x/\">here</a> now"), u"Get it here now");
  EXPECT_EQ(StripLinkMarkup(u"<a>site</a>"), u"site");
  EXPECT_EQ(StripLinkMarkup(u"a < b & <b>c</b>"), u"a < b & <b>c</b>");
  EXPECT_EQ(StripLinkMarkup(u"open <a href"), u"open <a href");
}

TEST(MessageBoxText, RendersCaptionIconTextAndButtons) {
  // An empty text line is a bare bar.
  EXPECT_EQ(RenderMessageBox(u"First line\n\nSecond <a>link</a>", u"Nimbrova Lite", kMbOkCancel | kMbIconInformation),
            "+- Nimbrova Lite (Information)\n"
            "| First line\n"
            "|\n"
            "| Second link\n"
            "+- [OK] [Cancel]\n");
  // Null text and caption still give a frame.
  EXPECT_EQ(RenderMessageBox(nullptr, nullptr, kMbOk), "+-\n|\n+- [OK]\n");
  EXPECT_EQ(RenderMessageBox(u"a\r\nb", u"C", kMbYesNo | kMbIconError), "+- C (Error)\n| a\n| b\n+- [Yes] [No]\n");
  // Labels are lower-cased without blanks; 0x100 brackets Try Again.
  EXPECT_EQ(MessageBoxPrompt(kMbCancelTryContinue | 0x100), "Answer (cancel/tryagain/continue) [tryagain]: ");
}

}  // namespace
}  // namespace nimbrova
