// The scan's progress on Windows: dialog resource 3, run on a thread of its own while the
// loading thread scans. Its texts come from the same functions as on every system; the
// window goes to the corner of the work area next to the clock.
#include "ui/seek_progress.h"

#include "ui/dialog_theme.h"
#include "platform/win32/windows_lean.h"

#include <commctrl.h>

#include <string>

namespace nimbrova {

namespace {

// Dialog resource 3 of the program and its controls.
constexpr int kProgressDialog = 3;
constexpr int kMessageText = 3;
constexpr int kProgressLine = 4;
constexpr int kProgressBar = 50;
constexpr UINT_PTR kRedrawTimer = 10;
constexpr UINT kRedrawMs = 50;
// SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER: moved, nothing else.
constexpr UINT kMoveOnly = 0x214;

// What the dialog thread and the scan share besides the SeekScanProgress.
struct ProgressDialog {
  SeekScanProgress* progress = nullptr;
  HANDLE readyEvent = nullptr;  // set once the dialog is up, or could not be made
  HANDLE thread = nullptr;
  HWND window = nullptr;        // written by the dialog thread before readyEvent
  ULONGLONG startTick = 0;
};

void ShowProgress(HWND window, const ProgressDialog& dialog) {
  const SeekScanProgress& progress = *dialog.progress;
  const std::uint64_t position = progress.position.load();
  const std::uint64_t percent = progress.fileSize == 0 ? 0 : position * 100 / progress.fileSize;
  SendDlgItemMessageW(window, kProgressBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  const std::uint64_t elapsedSeconds = (GetTickCount64() - dialog.startTick) / 1000;
  SetDlgItemTextW(window, kProgressLine,
                  os::AsWide(SeekProgressLine(position, progress.fileSize, elapsedSeconds).c_str()));
}

// The window's corner of the work area, by where the taskbar is.
void PlaceWindow(HWND window) {
  RECT frame{};
  RECT work{};
  if (!GetWindowRect(window, &frame) || !SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const ScreenPoint at = PlaceSeekProgressWindow(width, height, {work.left, work.top, work.right, work.bottom},
                                                 GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  SetWindowPos(window, nullptr, at.x, at.y, width, height, kMoveOnly);
}

INT_PTR CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* dialog = reinterpret_cast<ProgressDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_INITDIALOG: {
      dialog = reinterpret_cast<ProgressDialog*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
      SendDlgItemMessageW(window, kProgressBar, PBM_SETRANGE32, 0, 100);
      SendDlgItemMessageW(window, kProgressBar, PBM_SETPOS, 0, 0);
      SendDlgItemMessageW(window, kProgressBar, PBM_SETSTEP, 1, 0);
      SetTimer(window, kRedrawTimer, kRedrawMs, nullptr);
      dialog->window = window;
      dialog->startTick = GetTickCount64();
      SetDlgItemTextW(window, kMessageText, os::AsWide(SeekProgressMessage(dialog->progress->filePath).c_str()));
      ShowProgress(window, *dialog);
      PlaceWindow(window);
      SetEvent(dialog->readyEvent);
      ApplyDialogTheme(reinterpret_cast<WindowHandle>(window));
      return TRUE;
    }
    case WM_TIMER:
      if (wParam == kRedrawTimer && dialog != nullptr) ShowProgress(window, *dialog);
      return TRUE;
    case WM_COMMAND:
      // Cancel (the button or Escape) stops the scan; OK is the scan's own close.
      if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
        if (LOWORD(wParam) == IDCANCEL && dialog != nullptr) dialog->progress->cancelled.store(1);
        KillTimer(window, kRedrawTimer);
        EndDialog(window, 0);
        return TRUE;
      }
      return FALSE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      // The tooltip colour sets the window apart from the console under it.
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_INFOBK));
    default:
      return FALSE;
  }
}

DWORD WINAPI RunDialog(void* parameter) {
  auto* dialog = static_cast<ProgressDialog*>(parameter);
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgressDialog), nullptr,
                                         ProgressProc, reinterpret_cast<LPARAM>(dialog));
  // A dialog that could not be made never set the event: the scan must not wait for it.
  if (result == -1 || dialog->window == nullptr) SetEvent(dialog->readyEvent);
  return 0;
}

}  // namespace

void ShowSeekProgress(SeekScanProgress* progress) {
  auto* dialog = new ProgressDialog;
  dialog->progress = progress;
  dialog->readyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (dialog->readyEvent == nullptr) {
    delete dialog;
    return;
  }
  dialog->thread = CreateThread(nullptr, 0, RunDialog, dialog, 0, nullptr);
  if (dialog->thread == nullptr) {
    CloseHandle(dialog->readyEvent);
    delete dialog;
    return;
  }
  WaitForSingleObject(dialog->readyEvent, INFINITE);
  progress->display = dialog;
}

void CloseSeekProgress(SeekScanProgress* progress) {
  auto* dialog = static_cast<ProgressDialog*>(progress->display);
  if (dialog == nullptr) return;
  // Sent, not posted: the dialog has ended its timer when this returns.
  if (dialog->window != nullptr && IsWindow(dialog->window)) SendMessageW(dialog->window, WM_COMMAND, IDOK, 0);
  WaitForSingleObject(dialog->thread, INFINITE);
  CloseHandle(dialog->thread);
  CloseHandle(dialog->readyEvent);
  delete dialog;
  progress->display = nullptr;
}

}  // namespace nimbrova
