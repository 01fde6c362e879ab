// dialog_probe: finds a dialog of another process under Wine (or Windows), writes down
// what it shows and acts on it the way a user would. The Wine checks drive the program's
// windows with it.
//
//   dialog_probe [options] ACTION CAPTION [ARGUMENTS]
//
// CAPTION is the dialog's caption, exactly; a trailing '*' matches any caption that
// begins with what precedes it. Only top-level windows of class #32770 count.
//
// Options:
//   --timeout MS      how long to wait for the dialog (10000)
//   --settle MS       after acting, how long to wait for the dialog to go (2000)
//   --process P       only a dialog of that process: a decimal process id or an
//                     executable's file name ("nimbrovacmd.exe", any case)
//   --follow-child    after acting, wait for a process started by the dialog's process,
//                     write down its command line and wait for it to end (--timeout);
//                     "child none" when the dialog's process ends without starting one
//
// Actions (each writes the dialog's description first):
//   describe          nothing more
//   click ID          BM_CLICK to the button with that id, as a mouse click on it does
//   command ID        WM_COMMAND BN_CLICKED with that id to the dialog
//   escape            the Escape key, posted to the control with the focus, so that the
//                     dialog's own keyboard handling (IsDialogMessage) decides
//   enter             the Return key, the same way
//   close             WM_SYSCOMMAND SC_CLOSE, as the close button of the caption sends
//   settext ID TEXT   WM_SETTEXT into that control; the dialog stays
//
// The output is UTF-8 lines of "word key=value ...", written in binary mode; texts are
// quoted with \\, \", \n, \r, \t and \uXXXX escapes:
//   window caption="..." pid=N exe="..." screen=L,T,R,B style=0x... exstyle=0x... client=W,H
//   close-item state=enabled|grayed|absent|unknown   (the system menu's SC_CLOSE)
//   defid id=N|none                                   (DM_GETDEFID)
//   control class="Button" id=1 text="OK" rect=L,T,R,B style=0x... exstyle=0x...
//           visible=0|1 enabled=0|1 focus=0|1 [defpush=0|1] [icon=0|1]
//   action NAME ...
//   after window=gone|open                             (after --settle)
//   child pid=N cmdline="..."                          (--follow-child)
//   child-exit code=N|timeout
// Exit status: 0 when the dialog was found and the action sent, 2 when no dialog came,
// 3 when the control of the action does not exist, 1 for a usage error.
#include "platform/win32/windows_lean.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <set>
#include <string>

namespace {

constexpr UINT kMessageTimeoutMs = 2000;

struct Options {
  DWORD timeoutMs = 10000;
  DWORD settleMs = 2000;
  DWORD processId = 0;          // 0: any
  std::wstring processName;     // empty: any
  bool followChild = false;
};

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
  return out;
}

// The text between quotes, with escapes for what would break a line or a field.
std::string Quoted(const std::wstring& text) {
  std::string out = "\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': out += "\\\\"; break;
      case L'"': out += "\\\""; break;
      case L'\n': out += "\\n"; break;
      case L'\r': out += "\\r"; break;
      case L'\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void Emit(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Hex(unsigned long value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", value);
  return buffer;
}

std::wstring BaseName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring ProcessImageName(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  std::wstring name;
  if (::QueryFullProcessImageNameW(process, 0, path, &size)) name = BaseName(path);
  ::CloseHandle(process);
  return name;
}

// The text a control gives through WM_GETTEXT, which reaches into another process.
std::wstring WindowText(HWND window) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &length)) {
    return {};
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied)) {
    return {};
  }
  text.resize(copied);
  return text;
}

std::wstring ClassName(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

bool CaptionMatches(const std::wstring& caption, const std::wstring& pattern) {
  if (!pattern.empty() && pattern.back() == L'*') {
    return caption.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return caption == pattern;
}

struct Search {
  const Options* options;
  const std::wstring* caption;
  HWND found = nullptr;
};

BOOL CALLBACK ConsiderWindow(HWND window, LPARAM context) {
  Search& search = *reinterpret_cast<Search*>(context);
  if (ClassName(window) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (search.options->processId != 0 && pid != search.options->processId) return TRUE;
  if (!search.options->processName.empty() &&
      ::_wcsicmp(ProcessImageName(pid).c_str(), search.options->processName.c_str()) != 0) {
    return TRUE;
  }
  if (!CaptionMatches(WindowText(window), *search.caption)) return TRUE;
  search.found = window;
  return FALSE;
}

HWND WaitForDialog(const Options& options, const std::wstring& caption) {
  const ULONGLONG deadline = ::GetTickCount64() + options.timeoutMs;
  for (;;) {
    Search search{&options, &caption};
    ::EnumWindows(ConsiderWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (::GetTickCount64() >= deadline) return nullptr;
    ::Sleep(20);
  }
}

// The state of SC_CLOSE in the dialog's system menu. Wine keeps a menu in the process that
// made it, so from here the menu may not be readable: "unknown".
std::string CloseItemState(HWND dialog) {
  if ((::GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU) == 0) return "absent";
  HMENU menu = ::GetSystemMenu(dialog, FALSE);
  if (menu == nullptr) return "unknown";
  const UINT state = ::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
  if (state == static_cast<UINT>(-1)) return "unknown";
  return (state & (MF_GRAYED | MF_DISABLED)) != 0 ? "grayed" : "enabled";
}

HWND FocusOf(HWND dialog) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = ::GetWindowThreadProcessId(dialog, nullptr);
  if (::GetGUIThreadInfo(thread, &info) && info.hwndFocus != nullptr &&
      (info.hwndFocus == dialog || ::IsChild(dialog, info.hwndFocus))) {
    return info.hwndFocus;
  }
  return nullptr;
}

void Describe(HWND dialog) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(dialog, &pid);
  RECT client{};
  ::GetClientRect(dialog, &client);
  RECT frame{};
  ::GetWindowRect(dialog, &frame);
  Emit("window caption=" + Quoted(WindowText(dialog)) + " pid=" + std::to_string(pid) +
       " exe=" + Quoted(ProcessImageName(pid)) + " screen=" + std::to_string(frame.left) + "," +
       std::to_string(frame.top) + "," + std::to_string(frame.right) + "," + std::to_string(frame.bottom) +
       " style=" + Hex(::GetWindowLongW(dialog, GWL_STYLE)) +
       " exstyle=" + Hex(::GetWindowLongW(dialog, GWL_EXSTYLE)) + " client=" +
       std::to_string(client.right - client.left) + "," + std::to_string(client.bottom - client.top));
  Emit("close-item state=" + CloseItemState(dialog));

  DWORD_PTR defId = 0;
  ::SendMessageTimeoutW(dialog, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &defId);
  Emit(HIWORD(defId) == DC_HASDEFID ? "defid id=" + std::to_string(LOWORD(defId)) : std::string("defid id=none"));

  const HWND focus = FocusOf(dialog);
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    const std::wstring className = ClassName(child);
    const LONG style = ::GetWindowLongW(child, GWL_STYLE);
    RECT rect{};
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    std::string line = "control class=" + Quoted(className) + " id=" + std::to_string(::GetDlgCtrlID(child)) +
                       " text=" + Quoted(WindowText(child)) + " rect=" + std::to_string(rect.left) + "," +
                       std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
                       std::to_string(rect.bottom) + " style=" + Hex(static_cast<unsigned long>(style)) +
                       " exstyle=" + Hex(::GetWindowLongW(child, GWL_EXSTYLE)) +
                       " visible=" + (::IsWindowVisible(child) ? "1" : "0") +
                       " enabled=" + (::IsWindowEnabled(child) ? "1" : "0") + " focus=" + (child == focus ? "1" : "0");
    if (::_wcsicmp(className.c_str(), L"Button") == 0) {
      const LONG type = style & BS_TYPEMASK;
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        line += std::string(" defpush=") + (type == BS_DEFPUSHBUTTON ? "1" : "0");
      }
    } else if (::_wcsicmp(className.c_str(), L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
      DWORD_PTR icon = 0;
      ::SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &icon);
      line += std::string(" icon=") + (icon != 0 ? "1" : "0");
    }
    Emit(line);
  }
}

void PostKey(HWND target, UINT key) {
  const UINT scan = ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  ::PostMessageW(target, WM_KEYDOWN, key, 1 | (scan << 16));
  ::PostMessageW(target, WM_KEYUP, key, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

void WaitUntilGone(HWND dialog, DWORD settleMs) {
  const ULONGLONG deadline = ::GetTickCount64() + settleMs;
  while (::IsWindow(dialog) && ::GetTickCount64() < deadline) ::Sleep(20);
  Emit(std::string("after window=") + (::IsWindow(dialog) ? "open" : "gone"));
}

// The command line of another process, read from its process parameters.
std::wstring CommandLineOf(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  using QueryFunction = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFunction>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (query == nullptr || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return {};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!::ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
      !::ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
    return {};
  }
  std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!::ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(), parameters.CommandLine.Length,
                           nullptr)) {
    return {};
  }
  return text;
}

std::set<DWORD> ChildrenOf(DWORD parent) {
  std::set<DWORD> children;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent) children.insert(entry.th32ProcessID);
  }
  ::CloseHandle(snapshot);
  return children;
}

// Waits for a process that `parent` starts after `before` was taken, then for its end.
// When the parent ends first, it started none.
void FollowChild(DWORD parent, const std::set<DWORD>& before, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  HANDLE parentProcess = ::OpenProcess(SYNCHRONIZE, FALSE, parent);
  HANDLE child = nullptr;
  DWORD childId = 0;
  bool parentEnded = false;
  while (child == nullptr && !parentEnded && ::GetTickCount64() < deadline) {
    // Looked at before the snapshot, so that a child started just before the end is seen.
    parentEnded = parentProcess != nullptr && ::WaitForSingleObject(parentProcess, 0) == WAIT_OBJECT_0;
    for (DWORD id : ChildrenOf(parent)) {
      if (before.count(id) != 0) continue;
      child = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, id);
      if (child != nullptr) {
        childId = id;
        break;
      }
    }
    if (child == nullptr && !parentEnded) ::Sleep(2);
  }
  if (parentProcess != nullptr) ::CloseHandle(parentProcess);
  if (child == nullptr) {
    Emit("child none");
    return;
  }
  // A process just made has no parameters yet to read: look again until it has them or
  // has ended.
  std::wstring commandLine = CommandLineOf(child);
  while (commandLine.empty() && ::WaitForSingleObject(child, 0) == WAIT_TIMEOUT && ::GetTickCount64() < deadline) {
    ::Sleep(2);
    commandLine = CommandLineOf(child);
  }
  Emit("child pid=" + std::to_string(childId) + " exe=" + Quoted(ProcessImageName(childId)) +
       " cmdline=" + Quoted(commandLine));
  const ULONGLONG now = ::GetTickCount64();
  const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
  DWORD code = 0;
  if (::WaitForSingleObject(child, left) == WAIT_OBJECT_0 && ::GetExitCodeProcess(child, &code)) {
    Emit("child-exit code=" + std::to_string(code));
  } else {
    Emit("child-exit code=timeout");
  }
  ::CloseHandle(child);
}

int Usage() {
  std::fputs("usage: dialog_probe [--timeout MS] [--settle MS] [--process PID|NAME] [--follow-child]\n"
             "         describe|escape|enter|close CAPTION | click|command CAPTION ID | settext CAPTION ID TEXT\n",
             stderr);
  return 1;
}

bool ParseNumber(const wchar_t* text, DWORD* value) {
  wchar_t* end = nullptr;
  const unsigned long number = std::wcstoul(text, &end, 0);
  if (end == text || *end != L'\0') return false;
  *value = number;
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  Options options;
  int i = 1;
  for (; i < argc && std::wcsncmp(argv[i], L"--", 2) == 0; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--follow-child") {
      options.followChild = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const wchar_t* value = argv[++i];
    if (option == L"--timeout") {
      if (!ParseNumber(value, &options.timeoutMs)) return Usage();
    } else if (option == L"--settle") {
      if (!ParseNumber(value, &options.settleMs)) return Usage();
    } else if (option == L"--process") {
      if (!ParseNumber(value, &options.processId)) options.processName = value;
    } else {
      return Usage();
    }
  }
  if (argc - i < 2) return Usage();
  const std::wstring action = argv[i];
  const std::wstring caption = argv[i + 1];
  const int extra = argc - i - 2;
  wchar_t** arguments = argv + i + 2;

  DWORD controlId = 0;
  const bool takesId = action == L"click" || action == L"command" || action == L"settext";
  if (takesId && (extra < 1 || !ParseNumber(arguments[0], &controlId))) return Usage();
  if (action == L"settext" && extra != 2) return Usage();
  if (!takesId && action != L"describe" && action != L"escape" && action != L"enter" && action != L"close") {
    return Usage();
  }

  const HWND dialog = WaitForDialog(options, caption);
  if (dialog == nullptr) {
    Emit("window none");
    return 2;
  }
  Describe(dialog);
  if (action == L"describe") return 0;

  DWORD pid = 0;
  ::GetWindowThreadProcessId(dialog, &pid);
  const std::set<DWORD> childrenBefore = options.followChild ? ChildrenOf(pid) : std::set<DWORD>{};

  HWND control = nullptr;
  if (takesId) {
    control = ::GetDlgItem(dialog, static_cast<int>(controlId));
    if (control == nullptr) {
      Emit("action " + Utf8(action) + " id=" + std::to_string(controlId) + " missing");
      return 3;
    }
  }
  if (action == L"click") {
    ::PostMessageW(control, BM_CLICK, 0, 0);
  } else if (action == L"command") {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(controlId, BN_CLICKED), reinterpret_cast<LPARAM>(control));
  } else if (action == L"escape") {
    const HWND focus = FocusOf(dialog);
    PostKey(focus != nullptr ? focus : dialog, VK_ESCAPE);
  } else if (action == L"enter") {
    const HWND focus = FocusOf(dialog);
    PostKey(focus != nullptr ? focus : dialog, VK_RETURN);
  } else if (action == L"close") {
    ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (action == L"settext") {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arguments[1]), SMTO_ABORTIFHUNG,
                          kMessageTimeoutMs, &ignored);
    Emit("action settext id=" + std::to_string(controlId) + " text=" + Quoted(WindowText(control)));
    return 0;
  }
  Emit("action " + Utf8(action) + (takesId ? " id=" + std::to_string(controlId) : std::string()));
  if (options.followChild) {
    FollowChild(pid, childrenBefore, options.timeoutMs);
  }
  WaitUntilGone(dialog, options.settleMs);
  return 0;
}
