/*
 * Checks ThemeOfControl against a table covering every themed class, classes left as created, case
 * and prefix mismatches, and the transparent flag.
 */
#include "ui/dialog_theme.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace nimbrova {
namespace {

// Casts each UTF-16 unit to char, which is enough for the ASCII class names used as trace labels.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

TEST(DialogTheme, ClassTable) {
  using enum ControlThemeKind;
  struct Case {
    std::u16string_view className;
    bool transparent;
    ControlThemeKind kind;
    const char16_t* visualStyle;
    bool setsBackground;
  };
  const Case cases[] = {
      {u"Button", false, kDefaultStyle, nullptr, false},
      {u"ListBox", false, kDefaultStyle, nullptr, false},
      {u"msctls_statusbar32", false, kDefaultStyle, nullptr, false},
      {u"Edit", false, kVisualStyle, u"CFD", false},
      {u"ComboBox", false, kVisualStyle, u"CFD", false},
      {u"ComboBoxEx32", false, kComboBoxEx, u"AddressComposited", false},
      {u"SysListView32", false, kListView, u"Explorer", false},
      {u"SysTreeView32", false, kTreeView, u"Explorer", false},
      // Rich edit by its first 8 characters, in capitals only; a transparent one keeps
      // its background.
      {u"RICHEDIT", false, kRichEdit, u"Explorer", true},
      {u"RICHEDIT50W", false, kRichEdit, u"Explorer", true},
      {u"RICHEDIT50W", true, kRichEdit, u"Explorer", false},
      {u"RichEdit20W", false, kNone, nullptr, false},
      {u"RICHEDI", false, kNone, nullptr, false},
      // Left as created.
      {u"Static", false, kNone, nullptr, false},
      {u"SysLink", false, kNone, nullptr, false},
      {u"SysTabControl32", false, kNone, nullptr, false},
      {u"TabCtrlEx", false, kNone, nullptr, false},
      {u"ReBarWindow32", false, kNone, nullptr, false},
      {u"msctls_progress32", false, kNone, nullptr, false},
      {u"MyOwnControl", false, kNone, nullptr, false},
      {u"", false, kNone, nullptr, false},
      // Exact names: other case, a longer name or a prefix are other classes.
      {u"button", false, kNone, nullptr, false},
      {u"EDIT", false, kNone, nullptr, false},
      {u"Edit2", false, kNone, nullptr, false},
      {u"ComboBoxEx", false, kNone, nullptr, false},
      // Only rich edit controls look at WS_EX_TRANSPARENT.
      {u"Button", true, kDefaultStyle, nullptr, false},
      {u"Edit", true, kVisualStyle, u"CFD", false},
  };
  for (const Case& c : cases) {
    // Labels each failure with the class name and, when set, "transparent", since every case runs
    // in one test.
    SCOPED_TRACE(testing::Message() << Narrow(c.className) << (c.transparent ? " transparent" : ""));
    const ControlTheme theme = ThemeOfControl(c.className, c.transparent);
    EXPECT_EQ(theme.kind, c.kind);
    // An expected null style must come back null rather than as an empty string.
    if (c.visualStyle == nullptr) {
      EXPECT_EQ(theme.visualStyle, nullptr);
    } else {
      ASSERT_NE(theme.visualStyle, nullptr);
      // Styles are compared by content, because identical string literals need not share an
      // address.
      EXPECT_EQ(std::u16string_view(theme.visualStyle), c.visualStyle);
    }
    // Only a non-transparent rich edit sets the background.
    EXPECT_EQ(theme.setsBackground, c.setsBackground);
  }
}

}  // namespace
}  // namespace nimbrova
