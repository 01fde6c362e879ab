// Errors, process facts, time, the process heap and the ANSI code page on Windows.
#include "platform/system.h"

#include "platform/errno_map.h"
#include "platform/win32/windows_lean.h"

namespace nimbrova::os {

std::uint32_t GetLastError() { return ::GetLastError(); }

void SetLastError(std::uint32_t code) { ::SetLastError(code); }

std::uint32_t ErrorFromErrno(int errnoValue) { return internal::MapErrno(errnoValue); }

std::u16string SystemErrorText(std::uint32_t code) {
  wchar_t* text = nullptr;
  // MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT): the user's language.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
      code, 0x400, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string result;
  if (length != 0 && text != nullptr) result.assign(AsUtf16(text), length);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && (result.back() == u'\n' || result.back() == u'\r')) result.pop_back();
  return result;
}

std::uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }

std::uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }

void Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint64_t GetTickCount64() { return ::GetTickCount64(); }

void* HeapAlloc(std::size_t bytes, bool zero) {
  // When zero is true the heap clears the new block.
  return ::HeapAlloc(::GetProcessHeap(), zero ? HEAP_ZERO_MEMORY : 0, bytes);
}

void* HeapReAlloc(void* block, std::size_t bytes) {
  // A null block is refused with ERROR_INVALID_PARAMETER instead of being treated as a new
  // allocation.
  if (block == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ::HeapReAlloc(::GetProcessHeap(), 0, block, bytes);
}

void HeapFree(void* block) {
  // Freeing null does nothing.
  if (block != nullptr) ::HeapFree(::GetProcessHeap(), 0, block);
}

std::u16string AnsiToUtf16(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // Two passes: a call with no buffer returns the UTF-16 unit count, and the second fills a string
  // of exactly that size. Empty input or a failed count gives an empty string.
  const int units = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::u16string result(static_cast<std::size_t>(units), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, AsWide(result.data()), units);
  return result;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const wchar_t* wide = AsWide(text.data());
  // The same two passes toward the ANSI code page, first measuring the bytes and then filling a
  // string of that size.
  const int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string result(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide, size, result.data(), bytes, nullptr, nullptr);
  return result;
}

std::u16string GetEnvironmentVariableW(const char16_t* name) {
  std::u16string value;
  // Without a buffer the call returns the size including the NUL, or 0 for a missing variable,
  // which yields an empty result.
  DWORD needed = ::GetEnvironmentVariableW(AsWide(name), nullptr, 0);
  // The variable may change between the calls; ask again until it fits.
  while (needed != 0) {
    value.resize(needed);
    const DWORD length = ::GetEnvironmentVariableW(AsWide(name), AsWide(value.data()), needed);
    // A result below the buffer size is the length without the NUL, which means success: for
    // "abcde", needed is 6, length is 5 and value is cut to 5. Otherwise it is the larger size now
    // needed, and the loop retries.
    if (length < needed) {
      value.resize(length);
      return value;
    }
    needed = length;
  }
  return {};
}

}  // namespace nimbrova::os
