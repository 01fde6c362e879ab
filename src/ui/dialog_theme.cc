/*
 * Maps a window class name to the theme a control receives. Exact case-sensitive names are checked
 * first, then the RICHEDIT prefix. Any other class gets the default-constructed kNone theme.
 */
#include "ui/dialog_theme.h"

namespace nimbrova {

ControlTheme ThemeOfControl(std::u16string_view className, bool transparent) {
  using enum ControlThemeKind;
  if (className == u"Button" || className == u"ListBox" || className == u"msctls_statusbar32") {
    return {kDefaultStyle, nullptr, false};
  }
  if (className == u"Edit" || className == u"ComboBox") return {kVisualStyle, kCfdVisualStyle, false};
  if (className == u"ComboBoxEx32") return {kComboBoxEx, u"AddressComposited", false};
  if (className == u"SysListView32") return {kListView, u"Explorer", false};
  if (className == u"SysTreeView32") return {kTreeView, u"Explorer", false};
  // A transparent rich edit keeps its own background.
  if (className.starts_with(u"RICHEDIT")) return {kRichEdit, u"Explorer", !transparent};
  return {};
}

}  // namespace nimbrova
