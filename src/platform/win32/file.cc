// Files and paths on Windows: straight through to kernel32.
#include "platform/file.h"

#include "platform/win32/windows_lean.h"

namespace nimbrova::os {

// Handles cross the interface as integers, so a Windows handle that failed to open must compare
// equal to kInvalidHandle after conversion.
static_assert(kInvalidHandle == -1, "INVALID_HANDLE_VALUE is (HANDLE)-1");

Handle CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition) {
  // Opens with no security attributes, normal file attributes and no template; even an invalid
  // handle is returned converted, for callers to test against kInvalidHandle.
  return FromWindowsHandle(::CreateFileW(AsWide(path), access, share, nullptr, disposition,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool ReadFile(Handle file, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) {
  DWORD got = 0;
  // Synchronous read without OVERLAPPED; at end of file it succeeds with 0 bytes, which is how
  // ReadWholeFile detects a file that shrank.
  const BOOL ok = ::ReadFile(ToWindowsHandle(file), buffer, length, &got, nullptr);
  // The count is written even when the read fails, so callers may see partial progress.
  if (bytesRead != nullptr) *bytesRead = got;
  return ok != FALSE;
}

bool WriteFile(Handle file, const void* buffer, std::uint32_t length, std::uint32_t* bytesWritten) {
  DWORD put = 0;
  const BOOL ok = ::WriteFile(ToWindowsHandle(file), buffer, length, &put, nullptr);
  if (bytesWritten != nullptr) *bytesWritten = put;
  return ok != FALSE;
}

bool SetFilePointerEx(Handle file, std::int64_t distance, std::int64_t* newPosition,
                      std::uint32_t moveMethod) {
  LARGE_INTEGER move{};
  move.QuadPart = distance;
  LARGE_INTEGER position{};
  // On failure *newPosition is left untouched.
  if (!::SetFilePointerEx(ToWindowsHandle(file), move, &position, moveMethod)) return false;
  if (newPosition != nullptr) *newPosition = position.QuadPart;
  return true;
}

bool GetFileSizeEx(Handle file, std::int64_t* size) {
  LARGE_INTEGER value{};
  // On failure *size is left untouched, so callers must check the result before using it.
  if (!::GetFileSizeEx(ToWindowsHandle(file), &value)) return false;
  if (size != nullptr) *size = value.QuadPart;
  return true;
}

bool CloseHandle(Handle handle) { return ::CloseHandle(ToWindowsHandle(handle)) != FALSE; }

std::uint32_t GetFileAttributesW(const char16_t* path) { return ::GetFileAttributesW(AsWide(path)); }

// The buffer size comes before the buffer here but after it in GetLongPathNameW, matching each
// Windows function; both return the count under the Windows rules.
std::uint32_t GetFullPathNameW(const char16_t* path, std::uint32_t bufferUnits, char16_t* buffer) {
  return ::GetFullPathNameW(AsWide(path), bufferUnits, AsWide(buffer), nullptr);
}

std::uint32_t GetLongPathNameW(const char16_t* path, char16_t* buffer, std::uint32_t bufferUnits) {
  return ::GetLongPathNameW(AsWide(path), AsWide(buffer), bufferUnits);
}

bool CreateDirectoryW(const char16_t* path) { return ::CreateDirectoryW(AsWide(path), nullptr) != FALSE; }

bool MoveFileExW(const char16_t* existingPath, const char16_t* newPath, std::uint32_t flags) {
  // Flags pass through unchanged, so the project's constant must equal the Windows value.
  static_assert(kMoveFileReplaceExisting == MOVEFILE_REPLACE_EXISTING);
  return ::MoveFileExW(AsWide(existingPath), AsWide(newPath), flags) != FALSE;
}

bool DeleteFileW(const char16_t* path) { return ::DeleteFileW(AsWide(path)) != FALSE; }

bool RemoveDirectoryW(const char16_t* path) { return ::RemoveDirectoryW(AsWide(path)) != FALSE; }

bool CreatePrivateDirectoryW(const char16_t* path) {
  // An existing directory also counts as success; GetLastError is read right after the failed
  // call, before anything else can change it.
  return ::CreateDirectoryW(AsWide(path), nullptr) != FALSE || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

std::uint32_t GetTempPathW(std::uint32_t bufferUnits, char16_t* buffer) {
  return ::GetTempPathW(bufferUnits, AsWide(buffer));
}

std::uint32_t GetModuleFileNameW(char16_t* buffer, std::uint32_t bufferUnits) {
  // A null module handle names the executable file of the current process.
  return ::GetModuleFileNameW(nullptr, AsWide(buffer), bufferUnits);
}

}  // namespace nimbrova::os
