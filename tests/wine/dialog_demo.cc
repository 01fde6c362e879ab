// dialog_demo: shows one of the program's windows as the program would, and prints how it
// ended, so that the Wine checks can drive it with dialog_probe and compare.
//
//   dialog_demo STYLE CAPTION TEXT    one LinkMessageBox; prints "result N" (the button
//                                     id, 0 when the box failed)
//   dialog_demo login PATH            the Login dialog for an image at PATH; prints
//                                     "login connected file=valid|invalid" or
//                                     "login cancelled"
//   dialog_demo progress SECONDS      the progress dialog of a FLAC scan that takes about
//                                     SECONDS; prints "progress cancelled=0|1 percent=N"
//
// STYLE is the MB_ style word (decimal or 0x hex). In TEXT, "\n" stands for a line break
// and "\\" for a backslash.
#include "common/seek_scan_progress.h"
#include "platform/win32/windows_lean.h"
#include "ui/login_dialog.h"
#include "ui/message_box.h"
#include "ui/seek_progress.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::u16string Unescape(const wchar_t* text) {
  std::u16string out;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (c[0] == L'\\' && c[1] == L'n') {
      out += u'\n';
      ++c;
    } else if (c[0] == L'\\' && c[1] == L'\\') {
      out += u'\\';
      ++c;
    } else {
      out += static_cast<char16_t>(*c);
    }
  }
  return out;
}

int Usage() {
  std::fputs("usage: dialog_demo STYLE CAPTION TEXT | login PATH | progress SECONDS\n", stderr);
  return 1;
}

int Login(const wchar_t* path) {
  nimbrova::os::Handle file = nimbrova::os::kInvalidHandle;
  const std::u16string text(reinterpret_cast<const char16_t*>(path));
  if (!nimbrova::RunLoginDialog(text.c_str(), &file)) {
    std::printf("login cancelled\n");
    return 0;
  }
  std::printf("login connected file=%s\n", file != nimbrova::os::kInvalidHandle ? "valid" : "invalid");
  if (file != nimbrova::os::kInvalidHandle) CloseHandle(reinterpret_cast<HANDLE>(file));
  return 0;
}

// A scan of a 100 MB file, advanced in steps of 50 ms, as the frame scan reports it.
int Progress(const wchar_t* secondsText) {
  const long seconds = std::wcstol(secondsText, nullptr, 10);
  if (seconds <= 0) return Usage();
  nimbrova::SeekScanProgress progress;
  progress.filePath = u"C:\\music\\album.flac";
  progress.fileSize = 100'000'000;
  nimbrova::ShowSeekProgress(&progress);
  const std::uint64_t steps = static_cast<std::uint64_t>(seconds) * 20;
  for (std::uint64_t i = 1; i <= steps && progress.cancelled.load() == 0; ++i) {
    progress.position.store(progress.fileSize * i / steps - (i == steps ? 1 : 0));
    Sleep(50);
  }
  nimbrova::CloseSeekProgress(&progress);
  std::printf("progress cancelled=%d percent=%llu\n", progress.cancelled.load(),
              static_cast<unsigned long long>(progress.position.load() * 100 / progress.fileSize));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"login") return Login(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"progress") return Progress(argv[2]);
  if (argc != 4) return Usage();
  wchar_t* end = nullptr;
  const unsigned long style = std::wcstoul(argv[1], &end, 0);
  if (end == argv[1] || *end != L'\0') {
    std::fputs("dialog_demo: STYLE is not a number\n", stderr);
    return 1;
  }
  const std::u16string caption = Unescape(argv[2]);
  const std::u16string text = Unescape(argv[3]);
  const int result = nimbrova::LinkMessageBox(0, text.c_str(), caption.c_str(), static_cast<std::uint32_t>(style));
  std::printf("result %d\n", result);
  return 0;
}
