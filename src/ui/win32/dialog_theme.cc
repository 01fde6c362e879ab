// The look of the tool's dialogs on Windows: the light title bar, and for each control
// directly on the dialog the row of the class table that ThemeOfControl chooses.
#include "ui/dialog_theme.h"

#include "platform/win32/windows_lean.h"

#include <commctrl.h>
#include <richedit.h>
#include <uxtheme.h>

namespace nimbrova {

namespace {

static_assert(sizeof(CHARFORMAT2W) == 116, "EM_SETCHARFORMAT takes the 116-byte CHARFORMAT2W");

void ThemeControl(HWND control, const ControlTheme& theme) {
  // SetWindowTheme's result is not looked at: Wine answers the default style (null
  // names) with an error where Windows succeeds, and the control works unthemed anyway.
  const wchar_t* style = os::AsWide(theme.visualStyle);
  switch (theme.kind) {
    case ControlThemeKind::kNone:
      return;
    case ControlThemeKind::kDefaultStyle:
    case ControlThemeKind::kVisualStyle:
      ::SetWindowTheme(control, style, nullptr);
      return;
    case ControlThemeKind::kComboBoxEx: {
      ::SetWindowTheme(control, style, nullptr);
      const HWND combo = reinterpret_cast<HWND>(::SendMessageW(control, CBEM_GETCOMBOCONTROL, 0, 0));
      if (combo != nullptr) ::SetWindowTheme(combo, os::AsWide(kCfdVisualStyle), nullptr);
      return;
    }
    case ControlThemeKind::kListView: {
      ::SetWindowTheme(control, style, nullptr);
      const COLORREF window = ::GetSysColor(COLOR_WINDOW);
      ::SendMessageW(control, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(window));
      ::SendMessageW(control, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(window));
      ::SendMessageW(control, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(::GetSysColor(COLOR_WINDOWTEXT)));
      const HWND header = reinterpret_cast<HWND>(::SendMessageW(control, LVM_GETHEADER, 0, 0));
      if (header != nullptr) ::SetWindowTheme(header, nullptr, nullptr);
      return;
    }
    case ControlThemeKind::kTreeView:
      ::SetWindowTheme(control, style, nullptr);
      ::SendMessageW(control, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(::GetSysColor(COLOR_WINDOW)));
      ::SendMessageW(control, TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(::GetSysColor(COLOR_WINDOWTEXT)));
      return;
    case ControlThemeKind::kRichEdit: {
      ::SetWindowTheme(control, style, nullptr);
      CHARFORMAT2W format{};
      format.cbSize = sizeof(format);
      format.dwMask = CFM_COLOR | (theme.setsBackground ? CFM_BACKCOLOR : 0);
      format.crTextColor = ::GetSysColor(COLOR_WINDOWTEXT);
      format.crBackColor = kRichEditBackground;
      ::SendMessageW(control, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
      if (theme.setsBackground) ::SendMessageW(control, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(kRichEditBackground));
      return;
    }
  }
}

BOOL CALLBACK ThemeChild(HWND child, LPARAM dialogParam) {
  const HWND dialog = reinterpret_cast<HWND>(dialogParam);
  // EnumChildWindows visits every descendant; the inner windows of combo boxes and list
  // views are themed through their owners, and controls inside other windows not at all.
  if (::GetParent(child) != dialog) return TRUE;
  wchar_t className[32];
  if (::GetClassNameW(child, className, 32) == 0) return TRUE;
  const bool transparent = (::GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_TRANSPARENT) != 0;
  ThemeControl(child, ThemeOfControl(os::AsUtf16(className), transparent));
  return TRUE;
}

}  // namespace

void ApplyDialogTheme(WindowHandle dialogHandle) {
  const HWND dialog = reinterpret_cast<HWND>(dialogHandle);
  // The light title-bar colours; the tool has no dark appearance.
  ::SetPropW(dialog, L"UseImmersiveDarkModeColors", nullptr);
  ::EnumChildWindows(dialog, ThemeChild, reinterpret_cast<LPARAM>(dialog));
}

}  // namespace nimbrova
