// The Login dialog on Windows: dialog resource 5 of the program. The password lives in
// one buffer on the dialog's stack for as long as the connection call needs it and is
// wiped before the buffer goes; it is never shown or logged.
#include "ui/login_dialog.h"

#include "common/messages.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/win32/windows_lean.h"
#include "ui/dialog_theme.h"
#include "ui/message_box.h"

#include <winnetwk.h>

#include <string>

namespace nimbrova {

namespace {

// Dialog resource 5 of the program and its controls.
constexpr int kLoginDialog = 5;
constexpr int kCaptionText = 3;
constexpr int kUserEdit = 50;
constexpr int kPasswordEdit = 51;
constexpr int kRememberBox = 6;
// The caption template read from the dialog, and the user name and password read from
// their edit boxes, at most 256 units each.
constexpr int kTextUnits = 256;
constexpr std::uint32_t kConnectErrorStyle = kMbTopmost | kMbIconError;  // 0x40010
// CONNECT_SAVECRED: the system keeps the credentials, when the user asks for it.
constexpr DWORD kConnectSaveCredentials = 0x1000;

struct LoginData {
  const char16_t* path = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
};

// The system's text for a failed connection, in a box above the dialog; the dialog stays
// for another try.
void ReportConnectError(HWND window, DWORD error) {
  LinkMessageBox(reinterpret_cast<WindowHandle>(window), os::SystemErrorText(error).c_str(), kWindowCaption,
                 kConnectErrorStyle);
}

// Connects to the image's folder with the credentials in the dialog; the system's error
// code (NO_ERROR on success).
DWORD Connect(HWND window, const LoginData& data) {
  wchar_t user[kTextUnits + 1] = {};
  wchar_t password[kTextUnits + 1] = {};
  GetDlgItemTextW(window, kUserEdit, user, kTextUnits + 1);
  GetDlgItemTextW(window, kPasswordEdit, password, kTextUnits + 1);
  std::u16string remote = ShareConnectionName(data.path);
  NETRESOURCEW resource{};
  resource.dwScope = RESOURCE_CONNECTED;
  resource.dwType = RESOURCETYPE_DISK;
  resource.lpRemoteName = os::AsWide(remote.data());
  const DWORD flags = IsDlgButtonChecked(window, kRememberBox) == BST_CHECKED ? kConnectSaveCredentials
                                                                      : CONNECT_TEMPORARY;
  // An empty name or password is passed as none: the system's own then apply.
  const DWORD result = WNetAddConnection2W(&resource, password[0] != 0 ? password : nullptr,
                                           user[0] != 0 ? user : nullptr, flags);
  SecureZeroMemory(password, sizeof(password));
  return result;
}

INT_PTR CALLBACK LoginProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* data = reinterpret_cast<LoginData*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_INITDIALOG: {
      data = reinterpret_cast<LoginData*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
      // "Enter your credentials to connect to: %s", filled with the server's name.
      wchar_t captionTemplate[kTextUnits] = {};
      GetDlgItemTextW(window, kCaptionText, captionTemplate, kTextUnits);
      const std::u16string server = ShareServerName(data->path);
      char16_t caption[kTextUnits] = {};
      FormatWide(caption, kTextUnits, reinterpret_cast<const char16_t*>(captionTemplate), server.c_str());
      SetDlgItemTextW(window, kCaptionText, os::AsWide(caption));
      ApplyDialogTheme(reinterpret_cast<WindowHandle>(window));
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK && data != nullptr) {
        const DWORD error = Connect(window, *data);
        if (error != NO_ERROR) {
          ReportConnectError(window, error);
          return TRUE;
        }
        data->file = CreateFileW(os::AsWide(data->path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        EndDialog(window, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(window, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

bool RunLoginDialog(const char16_t* path, os::Handle* file) {
  LoginData data;
  data.path = path;
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kLoginDialog), nullptr,
                                         LoginProc, reinterpret_cast<LPARAM>(&data));
  if (result != 1) return false;
  *file = data.file == INVALID_HANDLE_VALUE ? os::kInvalidHandle : reinterpret_cast<os::Handle>(data.file);
  return true;
}

}  // namespace nimbrova
