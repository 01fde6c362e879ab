#include "ui/message_box_layout.h"

#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace nimbrova {
namespace {

// Characters of one width, wrapped at blanks as DrawTextExW with DT_WORDBREAK |
// DT_EDITCONTROL wraps them: a word longer than a line is broken at the line's end. Every
// width limit asked for is kept, so that a test sees which widths the layout tried.
class FixedWidthText {
 public:
  FixedWidthText(std::u16string text, int charWidth, int lineHeight)
      : text_(std::move(text)), charWidth_(charWidth), lineHeight_(lineHeight) {}

  MeasureMessageText Measure() {
    return [this](int widthLimit) { return Wrap(widthLimit); };
  }
  const std::vector<int>& limits() const { return limits_; }

 private:
  TextExtent Wrap(int widthLimit) {
    limits_.push_back(widthLimit);
    const int lineChars = std::max(1, widthLimit / charWidth_);
    int lines = 0;
    int widest = 0;
    auto endLine = [&](int chars) {
      ++lines;
      widest = std::max(widest, chars);
    };
    std::u16string_view rest = text_;
    for (;;) {
      const std::size_t newline = rest.find(u'\n');
      const std::u16string_view paragraph = rest.substr(0, newline);
      int current = -1;  // characters on the line being filled; -1 before its first word
      std::size_t start = 0;
      while (start <= paragraph.size()) {
        const std::size_t blank = std::min(paragraph.find(u' ', start), paragraph.size());
        int word = static_cast<int>(blank - start);
        start = blank + 1;
        if (word == 0 && current >= 0) continue;
        if (current >= 0 && current + 1 + word <= lineChars) {
          current += 1 + word;
          continue;
        }
        if (current >= 0) endLine(current);
        while (word > lineChars) {
          endLine(lineChars);
          word -= lineChars;
        }
        current = word;
      }
      endLine(std::max(current, 0));
      if (newline == std::u16string_view::npos) break;
      rest.remove_prefix(newline + 1);
    }
    return {widest * charWidth_, lines * lineHeight_};
  }

  std::u16string text_;
  int charWidth_;
  int lineHeight_;
  std::vector<int> limits_;
};

std::u16string Words(int count) {
  std::u16string text;
  for (int i = 0; i < count; ++i) text += i == 0 ? u"word" : u" word";
  return text;
}

// Metrics of a screen at 96 DPI; the tests change what they are about.
MessageBoxMetrics ScreenMetrics(DialogBaseUnits base, int dpi) {
  MessageBoxMetrics metrics;
  metrics.baseUnits = base;
  metrics.dialogFrameX = 3;
  metrics.dialogFrameY = 3;
  metrics.captionHeight = 18;
  metrics.iconHeight = 32;
  metrics.captionButtonWidth = 18;
  metrics.workArea = {0, 0, 1280, 1024};
  metrics.ownerDpi = dpi;
  return metrics;
}

TEST(DialogUnits, ConvertBothWaysAndGuardAZeroBase) {
  struct Case {
    int value;
    int base;
    int horizontalPixels;  // (value * base + 2) >> 2
    int verticalPixels;    // (value * base + 4) >> 3
    int horizontalUnits;   // ceiling of 4 * value / base
    int verticalUnits;     // ceiling of 8 * value / base
  };
  const Case cases[] = {
      {278, 6, 417, 209, 186, 371},  // 1670>>2; 1672>>3; 1117/6; 2229/6 (exact: 185.3, 370.7)
      {53, 13, 172, 86, 17, 33},     // 691>>2; 693>>3; 224/13; 436/13 (exact: 16.3, 32.6)
      {60, 8, 120, 60, 30, 60},      // exact both ways
      {5, 6, 8, 4, 4, 7},            // 32>>2; 34>>3; 25/6; 45/6
      {0, 6, 0, 0, 0, 0},
      {100, 0, 0, 0, 0, 0},  // a font without metrics: no division by 0
      {100, -4, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " at base " << c.base);
    EXPECT_EQ(HorizontalUnitsToPixels(c.value, c.base), c.horizontalPixels);
    EXPECT_EQ(VerticalUnitsToPixels(c.value, c.base), c.verticalPixels);
    EXPECT_EQ(PixelsToHorizontalUnits(c.value, c.base), c.horizontalUnits);
    EXPECT_EQ(PixelsToVerticalUnits(c.value, c.base), c.verticalUnits);
  }
}

TEST(DialogUnits, BaseUnitsFromTextMetrics) {
  struct Case {
    int height;
    int averageWidth;
    std::uint8_t pitchAndFamily;
    int alphabetWidth;
    int baseX;
    int baseY;
  };
  const Case cases[] = {
      {13, 5, 0x00, 999, 5, 13},  // fixed pitch (bit 0 clear): tmAveCharWidth, the letters unused
      {13, 5, 0x21, 312, 6, 13},  // variable pitch: (312 / 26 + 1) / 2 = 13 / 2
      {16, 7, 0x31, 389, 7, 16},  // (14 + 1) / 2; 389 / 26 = 14.96 is truncated first
      {0, 5, 0x00, 0, 8, 16},     // no height: the system font's units
      {13, 5, 0x01, 0, 8, 16},    // no letters measured: (0 + 1) / 2 = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << "/" << c.averageWidth << "/" << int{c.pitchAndFamily});
    const DialogBaseUnits units = BaseUnitsFromTextMetrics(c.height, c.averageWidth, c.pitchAndFamily, c.alphabetWidth);
    EXPECT_EQ(units.x, c.baseX);
    EXPECT_EQ(units.y, c.baseY);
  }
}

TEST(DialogUnits, FontScalingAndMulDiv) {
  EXPECT_EQ(ScaleFontMetric(12, 144), 18);    // 1728 / 96 = 18
  EXPECT_EQ(ScaleFontMetric(12, 96), 12);
  EXPECT_EQ(ScaleFontMetric(-11, 96), -11);   // a character height keeps its size at 96 DPI
  EXPECT_EQ(ScaleFontMetric(-12, 144), -18);  // -1728 / 96
  EXPECT_EQ(ScaleFontMetric(-11, 120), -14);  // -1320 / 96 = -13.75, to nearest
  EXPECT_EQ(ScaleFontMetric(11, 120), 14);
  EXPECT_EQ(ScaleFontMetric(0, 120), 0);

  EXPECT_EQ(MulDivRounded(236, 96, 144), 157);  // 157.33
  EXPECT_EQ(MulDivRounded(76, 96, 144), 51);    // 50.67
  EXPECT_EQ(MulDivRounded(3, 1, 2), 2);         // halves away from zero
  EXPECT_EQ(MulDivRounded(-3, 1, 2), -2);
  EXPECT_EQ(MulDivRounded(5, 96, 0), -1);
}

TEST(MessageBoxLayout, ButtonSets) {
  struct Case {
    std::uint32_t type;
    int count;
    int ids[3];
    int offsets[4];  // each button 55 units left of the next; 5 after the last
    int closeResult;
    std::uint32_t storedType;
    int defaultButton;
  };
  const Case cases[] = {
      {0x0, 1, {kIdOk}, {60, 5}, kIdOk, 0x0, 0},
      {0x1, 2, {kIdOk, kIdCancel}, {115, 60, 5}, kIdCancel, 0x1, 0},
      {0x2, 3, {kIdAbort, kIdRetry, kIdIgnore}, {170, 115, 60, 5}, 0, 0x3, 0},
      {0x3, 3, {kIdYes, kIdNo, kIdCancel}, {170, 115, 60, 5}, kIdCancel, 0x3, 0},
      {0x4, 2, {kIdYes, kIdNo}, {115, 60, 5}, 0, 0x5, 0},
      {0x5, 2, {kIdRetry, kIdCancel}, {115, 60, 5}, kIdCancel, 0x5, 0},
      {0x6, 3, {kIdCancel, kIdTryAgain, kIdContinue}, {170, 115, 60, 5}, kIdCancel, 0x7, 0},
      // Flags other than the set are kept; bits 8-11 name the default button.
      {0x40041, 2, {kIdOk, kIdCancel}, {115, 60, 5}, kIdCancel, 0x40041, 0},
      {0x101, 2, {kIdOk, kIdCancel}, {115, 60, 5}, kIdCancel, 0x101, 1},
      {0x206, 3, {kIdCancel, kIdTryAgain, kIdContinue}, {170, 115, 60, 5}, kIdCancel, 0x207, 2},
      {0x304, 2, {kIdYes, kIdNo}, {115, 60, 5}, 0, 0x305, 0},  // beyond the set: the first
      {0x110, 1, {kIdOk}, {60, 5}, kIdOk, 0x110, 0},
      // 7 to 15 define no buttons: an OK box, stored as MB_OK.
      {0x19, 1, {kIdOk}, {60, 5}, kIdOk, 0x10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type);
    FixedWidthText text(u"Text", 6, 13);
    const MessageBoxLayout layout =
        LayOutMessageBox(u"Text", u"Caption", c.type, ScreenMetrics({6, 13}, 96), text.Measure());
    ASSERT_EQ(layout.buttonCount, c.count);
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(layout.buttons[i].id, c.ids[i]) << i;
      EXPECT_EQ(layout.buttons[i].label, nullptr) << i;
    }
    for (int i = 0; i <= c.count; ++i) EXPECT_EQ(layout.buttonOffsets[i], c.offsets[i]) << i;
    EXPECT_EQ(layout.closeResult, c.closeResult);
    EXPECT_EQ(layout.type, c.storedType);
    EXPECT_EQ(layout.defaultButton, c.defaultButton);
  }
}

TEST(MessageBoxLayout, TextCaptionAndLink) {
  struct Case {
    const char16_t* text;
    const char16_t* caption;
    std::u16string_view shownText;
    std::u16string_view shownCaption;
    int hasLink;
  };
  const Case cases[] = {
      {u"See <a>the page</a>.", u"Nimbrova Lite", u"See <a>the page</a>.", u"Nimbrova Lite", 1},
      {u"<a href=\"x\">page</a>", u"c", u"<a href=\"x\">page</a>", u"c", 0},  // only "<a>" counts
      {u"See <A>the page</A>.", u"c", u"See <A>the page</A>.", u"c", 0},      // case-sensitive
      {u"a & b < c", u"c", u"a & b < c", u"c", 0},
      {nullptr, nullptr, u"", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shownText.begin(), c.shownText.end()));
    FixedWidthText text(std::u16string(c.shownText), 6, 13);
    const MessageBoxLayout layout = LayOutMessageBox(c.text, c.caption, 0x10, ScreenMetrics({6, 13}, 96), text.Measure());
    EXPECT_EQ(std::u16string_view(layout.text), c.shownText);
    EXPECT_EQ(std::u16string_view(layout.caption), c.shownCaption);
    EXPECT_EQ(layout.hasLink, c.hasLink);
  }
}

// "Disc mounted." is 13 characters, one line. With an icon the text starts 41 units in
// and takes 14 more on its right: side = pixels of 55 units (83 at baseX 6, 110 at 8).
// The first window is 278 units wide (417 px at 6, 556 at 8), less 2 x 3 of frame.
TEST(MessageBoxLayout, ShortTextWithIcon) {
  struct Case {
    const char* name;
    DialogBaseUnits base;
    int dpi;
    std::uint32_t type;
    int captionWidth;
    std::vector<int> limits;  // text widths measured at
    int dialogX, dialogY, dialogCx, dialogCy;
    int textY, textCx, textCy;
    int paintWidth, bandTop;
  };
  const Case cases[] = {
      // captionMin = 200 + 2 x 18 = 236 beats the text (78 + 83 = 161) and the row (90 + 8).
      // Measured at 411 - 83 = 328, again at 236 - 83 = 153.
      // contentHeight = max(32, 13) + 86 (53 units) = 118.
      // textY = 14 + ceil(8 x ((32 - 13) / 2 = 9) / 13) = 14 + 6; textCx = ceil(612 / 6) = 102;
      // textCy = ceil(104 / 13) = 8; dialogCx = ceil(944 / 6) = 158; dialogCy = ceil(944 / 13) = 73.
      // Window (-3, -21, 237 + 3, 119 + 3): dialogX = ceil(4 x ((1280 - 240 - 3) / 2 = 518) / 6)
      // = 346; dialogY = ceil(8 x ((1024 - 122 - 21) / 2 = 440) / 13) = 271.
      // bandTop = pixels of 73 - 26 = 47 units = 615 >> 3 = 76.
      {"font 6/13 at 96 DPI", {6, 13}, 96, 0x40, 200, {328, 153}, 346, 271, 158, 73, 20, 102, 8, 236, 76},
      // The same box with an owner at 144 DPI: 236 x 96 / 144 = 157.3; 76 x 96 / 144 = 50.7.
      {"font 6/13 at 144 DPI", {6, 13}, 144, 0x40, 200, {328, 153}, 346, 271, 158, 73, 20, 102, 8, 157, 51},
      // baseX 8: side 110, row 120 + 10, text 104; measured at 550 - 110 = 440, then 126.
      // contentHeight = max(32, 16) + 106 = 138; textY = 14 + ceil(8 x 8 / 16) = 18;
      // textCx = ceil(504 / 8) = 63; textCy = 8; dialogCx = ceil(944 / 8) = 118;
      // dialogCy = ceil(1104 / 16) = 69. Window (-3, -21, 236 + 3, 138 + 3): dialogX =
      // ceil(4 x 519 / 8) = 260; dialogY = ceil(8 x 431 / 16) = 216; bandTop = 2 x 43 = 86.
      {"font 8/16 at 96 DPI", {8, 16}, 96, 0x40, 200, {440, 126}, 260, 216, 118, 69, 18, 63, 8, 236, 86},
      // 236 x 96 / 144 = 157.3; 86 x 96 / 144 = 57.3.
      {"font 8/16 at 144 DPI", {8, 16}, 144, 0x40, 200, {440, 126}, 260, 216, 118, 69, 18, 63, 8, 157, 57},
      // Yes/No/Cancel with a short caption (46): the row sets the width, pixels of 170 units
      // + 5 units = 255 + 8 = 263. Measured again at 263 - 83 = 180: textCx = ceil(720 / 6)
      // = 120; dialogCx = ceil(1052 / 6) = 176. Window right 264 + 3: dialogX =
      // ceil(4 x ((1280 - 267 - 3) / 2 = 505) / 6) = 337.
      {"button row", {6, 13}, 96, 0x23, 10, {328, 180}, 337, 271, 176, 73, 20, 120, 8, 263, 76},
      // A caption wider than the first window: the window's limit, 411, wins.
      // textCx = ceil(4 x 328 / 6) = 219; dialogCx = ceil(1644 / 6) = 274; right 411 + 3:
      // dialogX = ceil(4 x ((1280 - 414 - 3) / 2 = 431) / 6) = 288.
      {"caption beyond the limit", {6, 13}, 96, 0x40, 1000, {328, 328}, 288, 271, 274, 73, 20, 219, 8, 411, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxMetrics metrics = ScreenMetrics(c.base, c.dpi);
    metrics.captionWidth = c.captionWidth;
    FixedWidthText text(u"Disc mounted.", c.base.x, c.base.y);
    const MessageBoxLayout layout = LayOutMessageBox(u"Disc mounted.", u"Nimbrova Lite", c.type, metrics, text.Measure());
    EXPECT_EQ(text.limits(), c.limits);
    EXPECT_EQ(layout.textX, 41);
    EXPECT_EQ(layout.textY, c.textY);
    EXPECT_EQ(layout.textCx, c.textCx);
    EXPECT_EQ(layout.textCy, c.textCy);
    EXPECT_EQ(layout.dialogX, c.dialogX);
    EXPECT_EQ(layout.dialogY, c.dialogY);
    EXPECT_EQ(layout.dialogCx, c.dialogCx);
    EXPECT_EQ(layout.dialogCy, c.dialogCy);
    EXPECT_EQ(layout.paintWidth, c.paintWidth);
    EXPECT_EQ(layout.bandTop, c.bandTop);
  }
}

// 120 words of 4 letters, no icon, baseX/baseY 6/13, a work area 1000 px wide. side =
// pixels of 7 + 14 units = 32. A line of n words is 30n - 6 px. The windows tried: 417
// (278 units), then (5000 + 4) / 8 = 625, 750, 875; less the frame and side, the text is
// measured at 379, 587, 712 and 837 px: 12, 19, 23 and 28 words a line, that is 10, 7, 6
// and 5 lines. The box is 13 x lines + 86 (53 units) + 2 x 3 + 18 px high: 240, 201, 188,
// 175. The work area's height decides where the search stops.
TEST(MessageBoxLayout, LongTextWrapsAtWiderWindowsUntilItFits) {
  struct Case {
    int workHeight;
    std::vector<int> limits;
    int dialogCx;  // ceiling of 4 x clientWidth / 6
    int dialogCy;  // ceiling of 8 x (text height + 86) / 13
    int textCx;    // ceiling of 4 x text width / 6
    int textCy;    // ceiling of 8 x text height / 13
  };
  const Case cases[] = {
      // 354 + 32 = 386 wide: 1544 / 6 = 257.3; 216 x 8 / 13 = 132.9; 1416 / 6 = 236; 80.
      {240, {379}, 258, 133, 236, 80},  // 240 px fits exactly
      // 564 + 32 = 596: 397.3; 177 x 8 / 13 = 108.9; 376; 91 x 8 / 13 = 56.
      {239, {379, 587}, 398, 109, 376, 56},
      // 684 + 32 = 716: 477.3; 164 x 8 / 13 = 100.9; 456; 48.
      {200, {379, 587, 712}, 478, 101, 456, 48},
      // 834 + 32 = 866: 577.3; 151 x 8 / 13 = 92.9; 556; 40.
      {180, {379, 587, 712, 837}, 578, 93, 556, 40},
      // Even at 7/8 of the work area the box (175 px) is taller than it (170): it stays
      // so, with all five lines.
      {170, {379, 587, 712, 837}, 578, 93, 556, 40},
  };
  const std::u16string words = Words(120);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workHeight);
    MessageBoxMetrics metrics = ScreenMetrics({6, 13}, 96);
    metrics.workArea = {0, 0, 1000, c.workHeight};
    FixedWidthText text(words, 6, 13);
    const MessageBoxLayout layout = LayOutMessageBox(words.c_str(), u"", kMbOk, metrics, text.Measure());
    EXPECT_EQ(text.limits(), c.limits);
    EXPECT_EQ(layout.textX, 7);
    EXPECT_EQ(layout.textY, 14);
    EXPECT_EQ(layout.dialogCx, c.dialogCx);
    EXPECT_EQ(layout.dialogCy, c.dialogCy);
    EXPECT_EQ(layout.textCx, c.textCx);
    EXPECT_EQ(layout.textCy, c.textCy);
  }
}

// The taller-than-the-screen box is centred all the same: its top may leave the work
// area, never its size. (0 + 170 - (151 + 3) - 21) / 2 = -2 px, which is 0 units
// ((-16 + 12) / 13 truncated).
TEST(MessageBoxLayout, BoxTallerThanTheWorkAreaIsNotCut) {
  MessageBoxMetrics metrics = ScreenMetrics({6, 13}, 96);
  metrics.workArea = {0, 0, 1000, 170};
  const std::u16string words = Words(120);
  FixedWidthText text(words, 6, 13);
  const MessageBoxLayout layout = LayOutMessageBox(words.c_str(), u"", kMbOk, metrics, text.Measure());
  EXPECT_GT(VerticalUnitsToPixels(layout.dialogCy, 13) + 2 * 3 + 18, 170);
  EXPECT_GE(VerticalUnitsToPixels(layout.textCy, 13), 5 * 13);
  EXPECT_EQ(layout.dialogY, 0);
  // (0 + 1000 - (867 + 3) + -3) / 2 = 63 px; ceil(252 / 6) = 42.
  EXPECT_EQ(layout.dialogX, 42);
}

// A work area that does not start at the screen's corner places the box inside it.
TEST(MessageBoxLayout, CentredInAWorkAreaOffTheOrigin) {
  MessageBoxMetrics metrics = ScreenMetrics({8, 16}, 96);
  metrics.captionWidth = 200;
  metrics.workArea = {1280, 40, 2560, 1064};
  FixedWidthText text(u"Disc mounted.", 8, 16);
  const MessageBoxLayout layout = LayOutMessageBox(u"Disc mounted.", u"", 0x40, metrics, text.Measure());
  // As the 8/16 box above, 1280 px to the right and 40 px down:
  // (1280 + 2560 - 239 - 3) / 2 = 1799 -> ceil(7196 / 8) = 900;
  // (40 + 1064 - 141 - 21) / 2 = 471 -> ceil(3768 / 16) = 236.
  EXPECT_EQ(layout.dialogX, 900);
  EXPECT_EQ(layout.dialogY, 236);
}

// A font without metrics is laid out with the system font's 8 x 16, not divided by 0.
TEST(MessageBoxLayout, ZeroBaseUnitsTakeTheSystemFont) {
  const auto layOut = [](DialogBaseUnits base) {
    MessageBoxMetrics metrics = ScreenMetrics(base, 96);
    metrics.captionWidth = 200;
    FixedWidthText text(u"Disc mounted.", 8, 16);
    return LayOutMessageBox(u"Disc mounted.", u"", 0x40, metrics, text.Measure());
  };
  const MessageBoxLayout expected = layOut({8, 16});
  for (const DialogBaseUnits base : {DialogBaseUnits{0, 0}, DialogBaseUnits{6, 0}, DialogBaseUnits{0, 13}}) {
    SCOPED_TRACE(testing::Message() << base.x << "/" << base.y);
    const MessageBoxLayout layout = layOut(base);
    EXPECT_EQ(layout.dialogCx, expected.dialogCx);
    EXPECT_EQ(layout.dialogCy, expected.dialogCy);
    EXPECT_EQ(layout.textCx, expected.textCx);
    EXPECT_EQ(layout.textY, expected.textY);
    EXPECT_EQ(layout.bandTop, expected.bandTop);
  }
}

TEST(MessageBoxLayout, IconsAndFallbackLabels) {
  EXPECT_EQ(MessageBoxIconOrdinal(0x10), 32513);
  EXPECT_EQ(MessageBoxIconOrdinal(0x20), 32514);
  EXPECT_EQ(MessageBoxIconOrdinal(0x31), 32515);
  EXPECT_EQ(MessageBoxIconOrdinal(0x40040), 32516);
  EXPECT_EQ(MessageBoxIconOrdinal(0x01), 0);
  EXPECT_EQ(MessageBoxIconOrdinal(0x50), 0);  // not an icon of the system's box

  const std::pair<int, std::u16string_view> labels[] = {
      {kIdOk, u"OK"},         {kIdCancel, u"Cancel"},        {kIdAbort, u"&Abort"},
      {kIdRetry, u"&Retry"},  {kIdIgnore, u"&Ignore"},       {kIdYes, u"&Yes"},
      {kIdNo, u"&No"},        {kIdTryAgain, u"&Try Again"},  {kIdContinue, u"&Continue"},
      {8, u""},
  };
  for (const auto& [id, label] : labels) EXPECT_EQ(MessageBoxFallbackLabel(id), label) << id;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (const int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

TEST(MessageBoxTemplate, IconAndLink) {
  MessageBoxLayout layout;
  layout.buttonCount = 2;
  layout.buttons[0] = {kIdOk, u"OK"};
  layout.buttons[1] = {kIdCancel, u"Cancel"};
  layout.defaultButton = 1;
  layout.hasLink = 1;
  layout.buttonOffsets[0] = 115;
  layout.buttonOffsets[1] = 60;
  layout.buttonOffsets[2] = 5;
  layout.text = u"<a>x</a>";
  layout.caption = u"Hi";
  layout.type = 0x141;  // OK/Cancel, information, second button
  layout.dialogX = 10;
  layout.dialogY = 20;
  layout.dialogCx = 200;
  layout.dialogCy = 80;
  layout.textX = 41;
  layout.textY = 14;
  layout.textCx = 100;
  layout.textCy = 8;

  const std::vector<std::uint8_t> expected = Bytes({
      // 0x00 DLGTEMPLATE: style 0x80C809C5, no extended style, 2 + 1 + 1 items, x 10,
      // y 20, cx 200, cy 80, no menu, default class, "Hi", point size 0x7FFF.
      0xC5, 0x09, 0xC8, 0x80, 0, 0, 0, 0, 4, 0, 10, 0, 20, 0, 200, 0, 80, 0,
      0, 0, 0, 0, 'H', 0, 'i', 0, 0, 0, 0xFF, 0x7F,
      0, 0,  // to 0x20
      // 0x20 OK: WS_GROUP on the first, x 200 - 115, y 80 - 20, 115 - 60 - 5 = 50 x 14,
      // id 1, button class 0x80, "OK", no creation data.
      0x00, 0x00, 0x03, 0x50, 0, 0, 0, 0, 85, 0, 60, 0, 50, 0, 14, 0, 1, 0,
      0xFF, 0xFF, 0x80, 0x00, 'O', 0, 'K', 0, 0, 0, 0, 0,
      0, 0,  // to 0x40
      // 0x40 Cancel, the default (BS_DEFPUSHBUTTON): x 200 - 60, cx 60 - 5 - 5, id 2.
      0x01, 0x00, 0x01, 0x50, 0, 0, 0, 0, 140, 0, 60, 0, 50, 0, 14, 0, 2, 0,
      0xFF, 0xFF, 0x80, 0x00, 'C', 0, 'a', 0, 'n', 0, 'c', 0, 'e', 0, 'l', 0, 0, 0, 0, 0,
      0, 0,  // to 0x68
      // 0x68 the icon: SS_ICON, (14, 14), size 0, id 20, static class 0x82, ordinal
      // 32516 (0x7F04, IDI_ASTERISK).
      0x03, 0x00, 0x02, 0x50, 0, 0, 0, 0, 14, 0, 14, 0, 0, 0, 0, 0, 20, 0,
      0xFF, 0xFF, 0x82, 0x00, 0xFF, 0xFF, 0x04, 0x7F, 0, 0,
      // 0x84 the link: WS_TABSTOP, (41, 14) 100 x 8, id 50, class "SysLink", the text.
      0x00, 0x00, 0x01, 0x50, 0, 0, 0, 0, 41, 0, 14, 0, 100, 0, 8, 0, 50, 0,
      'S', 0, 'y', 0, 's', 0, 'L', 0, 'i', 0, 'n', 0, 'k', 0, 0, 0,
      '<', 0, 'a', 0, '>', 0, 'x', 0, '<', 0, '/', 0, 'a', 0, '>', 0, 0, 0, 0, 0,
  });
  EXPECT_EQ(BuildMessageBoxTemplate(layout), expected);
}

TEST(MessageBoxTemplate, StaticTextWithoutIcon) {
  MessageBoxLayout layout;
  layout.buttonCount = 1;
  layout.buttons[0] = {kIdOk, nullptr};  // a label that could not be loaded
  layout.buttonOffsets[0] = 60;
  layout.buttonOffsets[1] = 5;
  layout.text = u"a&<b";
  layout.type = kMbOk;
  layout.dialogX = 0;
  layout.dialogY = -3;
  layout.dialogCx = 100;
  layout.dialogCy = 60;
  layout.textX = 7;
  layout.textY = 14;
  layout.textCx = 80;
  layout.textCy = 8;

  const std::vector<std::uint8_t> expected = Bytes({
      // 0x00 header: 1 + 1 items, y -3, an empty caption.
      0xC5, 0x09, 0xC8, 0x80, 0, 0, 0, 0, 2, 0, 0, 0, 0xFD, 0xFF, 100, 0, 60, 0,
      0, 0, 0, 0, 0, 0, 0xFF, 0x7F,
      0, 0,  // to 0x1C
      // 0x1C OK, first and default: WS_GROUP | BS_DEFPUSHBUTTON, x 100 - 60, y 60 - 20,
      // an empty title.
      0x01, 0x00, 0x03, 0x50, 0, 0, 0, 0, 40, 0, 40, 0, 50, 0, 14, 0, 1, 0,
      0xFF, 0xFF, 0x80, 0x00, 0, 0, 0, 0,
      0, 0,  // to 0x38
      // 0x38 the text in a static control (SS_EDITCONTROL | SS_NOPREFIX), id 0xFFFF,
      // "a&<b" as it is.
      0x80, 0x20, 0x02, 0x50, 0, 0, 0, 0, 7, 0, 14, 0, 80, 0, 8, 0, 0xFF, 0xFF,
      0xFF, 0xFF, 0x82, 0x00, 'a', 0, '&', 0, '<', 0, 'b', 0, 0, 0, 0, 0,
  });
  EXPECT_EQ(BuildMessageBoxTemplate(layout), expected);
}

}  // namespace
}  // namespace nimbrova
