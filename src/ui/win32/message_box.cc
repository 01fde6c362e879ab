// The message window on Windows: the tool's own dialog, built in memory, so that a text
// with link markup is shown in a SysLink control and the size follows the message font,
// the monitor's work area and the DPI. The arithmetic is LayOutMessageBox and
// BuildMessageBoxTemplate; this file reads the system's metrics, runs the dialog and
// answers its messages.
#include "ui/message_box.h"

#include "platform/win32/windows_lean.h"
#include "ui/dialog_theme.h"
#include "ui/message_box_layout.h"

#include <commctrl.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrova {

namespace {

constexpr UINT kMeasureFlags = 0x2E50;  // DT_WORDBREAK | DT_EXPANDTABS | DT_EXTERNALLEADING |
                                        // DT_CALCRECT | DT_NOPREFIX | DT_EDITCONTROL
constexpr UINT kNonClientMetricsSize = 504;  // NONCLIENTMETRICSW with iPaddedBorderWidth

static_assert(sizeof(NONCLIENTMETRICSW) == kNonClientMetricsSize, "NONCLIENTMETRICSW of Vista and later");
static_assert(sizeof(MONITORINFO) == 40, "MONITORINFO without the device name");

using GetDpiForSystemFunction = UINT(WINAPI*)();
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);

HMODULE User32() { return ::GetModuleHandleW(L"user32"); }

// A function of user32 that older systems lack, by name; null where there is none. Each
// is looked up once per process (a function-local static is initialised once,
// thread-safely); user32 stays loaded for the life of the process.
template <typename Function>
Function User32Function(const char* name) {
  const HMODULE user32 = User32();
  return user32 != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name)))
                           : nullptr;
}

GetDpiForWindowFunction DpiForWindowFunction() {
  static const auto function = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  return function;
}

GetDpiForSystemFunction DpiForSystemFunction() {
  static const auto function = User32Function<GetDpiForSystemFunction>("GetDpiForSystem");
  return function;
}

// SysLink lives in Common Controls 6 (the manifest asks for it) and needs its class
// registered before a dialog can create one.
void RegisterLinkClass() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_LINK_CLASS;
    return ::InitCommonControlsEx(&controls) != FALSE;
  }();
  (void)registered;
}

// The system's own label of a button, string 799 + id of user32 in the thread's language;
// Wine's user32 has no message-box strings: the English labels stand in for them.
void LoadButtonLabel(int buttonId, char16_t (&label)[kButtonLabelCapacity]) {
  const HMODULE user32 = User32();
  if (user32 != nullptr &&
      ::LoadStringW(user32, static_cast<UINT>(kButtonLabelResourceBase + buttonId), os::AsWide(label),
                    kButtonLabelCapacity) > 0) {
    return;
  }
  const std::size_t length = std::u16string_view(MessageBoxFallbackLabel(buttonId)).copy(label, kButtonLabelCapacity - 1);
  label[length] = u'\0';
}

int OwnerDpi(HWND owner) {
  const HWND window = owner != nullptr ? owner : ::GetDesktopWindow();
  if (const GetDpiForWindowFunction dpiForWindow = DpiForWindowFunction(); dpiForWindow != nullptr) {
    return static_cast<int>(dpiForWindow(window));
  }
  const HDC dc = ::GetDC(window);
  if (dc == nullptr) return 96;
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(window, dc);
  return dpi;
}

ScreenRect WorkArea(HWND owner) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  RECT work{};
  if (::GetMonitorInfoW(::MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    work = monitor.rcWork;
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  }
  return {work.left, work.top, work.right, work.bottom};
}

// The message font at the system's DPI, selected into the screen DC for measuring.
class MeasuringContext {
 public:
  MeasuringContext() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = kNonClientMetricsSize;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, kNonClientMetricsSize, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    if (const GetDpiForSystemFunction dpiForSystem = DpiForSystemFunction(); dpiForSystem != nullptr) {
      const int dpi = static_cast<int>(dpiForSystem());
      font.lfHeight = ScaleFontMetric(font.lfHeight, dpi);
      font.lfWidth = ScaleFontMetric(font.lfWidth, dpi);
    }
    font_ = ::CreateFontIndirectW(&font);
    dc_ = ::GetDC(nullptr);
    if (dc_ != nullptr && font_ != nullptr) oldFont_ = ::SelectObject(dc_, font_);
  }
  ~MeasuringContext() {
    if (dc_ != nullptr && oldFont_ != nullptr) ::SelectObject(dc_, oldFont_);
    if (font_ != nullptr) ::DeleteObject(font_);
    if (dc_ != nullptr) ::ReleaseDC(nullptr, dc_);
  }
  MeasuringContext(const MeasuringContext&) = delete;
  MeasuringContext& operator=(const MeasuringContext&) = delete;

  DialogBaseUnits BaseUnits() const {
    TEXTMETRICW metrics{};
    if (dc_ == nullptr || !::GetTextMetricsW(dc_, &metrics)) return {};
    SIZE alphabet{};
    if ((metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) != 0) {
      ::GetTextExtentPointW(dc_, L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 52, &alphabet);
    }
    return BaseUnitsFromTextMetrics(metrics.tmHeight, metrics.tmAveCharWidth, metrics.tmPitchAndFamily,
                                    alphabet.cx);
  }

  int TextWidth(const char16_t* text) const {
    SIZE size{};
    const int length = static_cast<int>(std::char_traits<char16_t>::length(text));
    if (dc_ == nullptr || length == 0 || !::GetTextExtentPointW(dc_, os::AsWide(text), length, &size)) return 0;
    return size.cx;
  }

  TextExtent Wrapped(const char16_t* text, int widthLimit, int heightLimit) const {
    RECT rect{0, 0, widthLimit, heightLimit};
    if (dc_ == nullptr) return {};
    // Without DT_MODIFYSTRING the text is only read.
    const int height = ::DrawTextExW(dc_, const_cast<wchar_t*>(os::AsWide(text)), -1, &rect, kMeasureFlags, nullptr);
    return {static_cast<int>(rect.right), height};
  }

 private:
  HFONT font_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ oldFont_ = nullptr;
};

MessageBoxLayout* LayoutOf(HWND dialog) {
  return reinterpret_cast<MessageBoxLayout*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

bool IsOkBox(const MessageBoxLayout& layout) { return (layout.type & 0xF) == kMbOk; }

void InitializeDialog(HWND dialog, MessageBoxLayout* layout) {
  ApplyDialogTheme(reinterpret_cast<WindowHandle>(dialog));
  ::SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(layout));
  if ((layout->type & kMbTopmost) != 0) {
    ::SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  }
  // The buttons are the first children, left to right.
  HWND focus = ::GetWindow(dialog, GW_CHILD);
  for (int i = 0; i < layout->defaultButton && focus != nullptr; ++i) focus = ::GetWindow(focus, GW_HWNDNEXT);
  if (focus != nullptr) ::SetFocus(focus);
  // Yes/No and Abort/Retry/Ignore have no answer for the close button: it is disabled.
  if (layout->closeResult == 0) ::DeleteMenu(::GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND);
  // The OK of an OK box answers as Cancel, so that Esc and the close button reach it;
  // LinkMessageBox turns every answer of an OK box into IDOK.
  if (IsOkBox(*layout)) {
    if (const HWND ok = ::GetDlgItem(dialog, kIdOk); ok != nullptr) {
      ::SetWindowLongPtrW(ok, GWLP_ID, kIdCancel);
      // The dialog's default id follows the button, so Enter on another control finds it.
      ::SendMessageW(dialog, DM_SETDEFID, kIdCancel, 0);
    }
  }
}

void PaintMessageArea(HWND dialog, const MessageBoxLayout& layout) {
  PAINTSTRUCT paint{};
  const HDC dc = ::BeginPaint(dialog, &paint);
  if (dc == nullptr) return;
  const HPEN pen = ::CreatePen(PS_NULL, 0, 0);
  const HGDIOBJ oldPen = ::SelectObject(dc, pen);
  const HGDIOBJ oldBrush = ::SelectObject(dc, ::GetSysColorBrush(COLOR_WINDOW));
  ::Rectangle(dc, 0, 0, layout.paintWidth, layout.bandTop);
  ::SelectObject(dc, oldBrush);
  ::SelectObject(dc, oldPen);
  ::DeleteObject(pen);
  ::EndPaint(dialog, &paint);
}

INT_PTR CALLBACK MessageBoxProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitializeDialog(dialog, reinterpret_cast<MessageBoxLayout*>(lParam));
      return FALSE;  // the focus is set
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id < kIdOk || id > kIdContinue) return FALSE;
      // Esc and Enter send IDCANCEL and IDOK whether or not there is such a button.
      if ((id == kIdOk || id == kIdCancel) && ::GetDlgItem(dialog, id) == nullptr) return FALSE;
      ::EndDialog(dialog, id);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_PAINT: {
      const MessageBoxLayout* layout = LayoutOf(dialog);
      if (layout == nullptr) return FALSE;
      PaintMessageArea(dialog, *layout);
      return TRUE;
    }
    case WM_NOTIFY: {
      // The link is shown and can take the focus but opens nothing: callers that offer a
      // page open it from the answer.
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header != nullptr && header->idFrom == static_cast<UINT_PTR>(kMessageBoxLinkId) &&
          (header->code == NM_CLICK || header->code == NM_RETURN)) {
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int LinkMessageBox(WindowHandle ownerHandle, const char16_t* text, const char16_t* caption, std::uint32_t type) {
  const HWND owner = reinterpret_cast<HWND>(ownerHandle);
  RegisterLinkClass();

  MessageBoxLayout layout;
  char16_t labels[3][kButtonLabelCapacity] = {};
  {
    const MeasuringContext measuring;
    MessageBoxMetrics metrics;
    metrics.baseUnits = measuring.BaseUnits();
    metrics.dialogFrameX = ::GetSystemMetrics(SM_CXDLGFRAME);
    metrics.dialogFrameY = ::GetSystemMetrics(SM_CYDLGFRAME);
    metrics.captionHeight = ::GetSystemMetrics(SM_CYCAPTION);
    metrics.iconHeight = ::GetSystemMetrics(SM_CYICON);
    metrics.captionButtonWidth = ::GetSystemMetrics(SM_CXSIZE);
    metrics.workArea = WorkArea(owner);
    metrics.captionWidth = measuring.TextWidth(caption != nullptr ? caption : u"");
    metrics.ownerDpi = OwnerDpi(owner);
    const char16_t* shownText = text != nullptr ? text : u"";
    const int workHeight = metrics.workArea.bottom - metrics.workArea.top;
    layout = LayOutMessageBox(text, caption, type, metrics, [&](int widthLimit) {
      return measuring.Wrapped(shownText, widthLimit, workHeight);
    });
  }
  for (int i = 0; i < layout.buttonCount; ++i) {
    LoadButtonLabel(layout.buttons[i].id, labels[i]);
    layout.buttons[i].label = labels[i];
  }

  const std::vector<std::uint8_t> bytes = BuildMessageBoxTemplate(layout);
  // The dialog manager wants the template DWORD-aligned; the process heap gives that. A
  // template that cannot be had fails as a dialog that cannot be created does.
  INT_PTR result = -1;
  if (void* dialogTemplate = ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, bytes.size());
      dialogTemplate != nullptr) {
    std::memcpy(dialogTemplate, bytes.data(), bytes.size());
    // The icon ordinals are resources of user32, so user32 is the dialog's instance.
    result = ::DialogBoxIndirectParamW(User32(), static_cast<const DLGTEMPLATE*>(dialogTemplate), owner,
                                       MessageBoxProcedure, reinterpret_cast<LPARAM>(&layout));
    ::HeapFree(::GetProcessHeap(), 0, dialogTemplate);
  }

  // Every way of ending an OK box is OK, a failed dialog included.
  if (IsOkBox(layout) && result != 0) return kIdOk;
  return static_cast<int>(result);
}

}  // namespace nimbrova
