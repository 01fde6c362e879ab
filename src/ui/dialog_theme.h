// The look of the tool's dialogs: the light title bar and the visual style of each
// control that sits directly on a dialog, chosen by its window class. Every dialog calls
// ApplyDialogTheme once, as the last step of its WM_INITDIALOG.
#pragma once

#include "ui/message_box.h"

#include <string_view>

namespace nimbrova {

// What a control of a class is given.
enum class ControlThemeKind {
  kNone,          // Static, SysLink, progress bars, tabs, rebars and every unknown class
  kDefaultStyle,  // Button, ListBox, msctls_statusbar32: SetWindowTheme (null, null)
  kVisualStyle,   // Edit, ComboBox: SetWindowTheme (visualStyle, null)
  kComboBoxEx,    // SetWindowTheme (visualStyle); its inner combo box "CFD"
  kListView,      // SetWindowTheme (visualStyle); window colours; its header the default style
  kTreeView,      // SetWindowTheme (visualStyle); window colours
  kRichEdit,      // SetWindowTheme (visualStyle); text colour and, unless transparent, the background
};

struct ControlTheme {
  ControlThemeKind kind = ControlThemeKind::kNone;
  const char16_t* visualStyle = nullptr;  // the sub-application name; null for the default style
  // Rich edit only: the background colour is set too (CFM_BACKCOLOR and EM_SETBKGNDCOLOR);
  // a control with WS_EX_TRANSPARENT keeps its own.
  bool setsBackground = false;
};

// The row of the class table for a class name as GetClassNameW returns it. Names match
// exactly and case-sensitively; "RICHEDIT" matches every name that begins with it
// ("RICHEDIT50W"), but not "RichEdit20W".
ControlTheme ThemeOfControl(std::u16string_view className, bool transparent);

// The style of edit boxes and combo boxes, the inner one of a ComboBoxEx32 included.
inline constexpr const char16_t* kCfdVisualStyle = u"CFD";

// The background of a rich edit control: RGB(249, 249, 249).
inline constexpr std::uint32_t kRichEditBackground = 0x00F9F9F9;

// Themes a dialog's direct children and marks it for the light title bar. Nothing on
// Linux, which has no dialogs.
void ApplyDialogTheme(WindowHandle dialog);

}  // namespace nimbrova
