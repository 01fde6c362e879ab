// Errors, process facts, time, the process heap and the ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrova::os {

// Windows error codes used by the project. On Linux errno values are mapped to these.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorLogonFailure = 1326;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorOutOfMemory = 14;
inline constexpr std::uint32_t kErrorNotReady = 21;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorHandleEof = 38;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBrokenPipe = 109;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorNegativeSeek = 131;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorEnvvarNotFound = 203;
inline constexpr std::uint32_t kErrorFilenameExceedRange = 206;
inline constexpr std::uint32_t kErrorDirectory = 267;
inline constexpr std::uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;
inline constexpr std::uint32_t kErrorIoDevice = 1117;
inline constexpr std::uint32_t kErrorNoSystemResources = 1450;
inline constexpr std::uint32_t kErrorTimeout = 1460;
inline constexpr std::uint32_t kErrorCancelled = 1223;

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

// The Windows code for a C runtime errno value (0 gives kErrorSuccess); a value with no
// Windows counterpart gives kErrorInvalidFunction.
std::uint32_t ErrorFromErrno(int errnoValue);

// The system's text for an error code, without a trailing line end; empty when unknown.
std::u16string SystemErrorText(std::uint32_t code);

std::uint32_t GetCurrentProcessId();
std::uint32_t GetCurrentThreadId();

void Sleep(std::uint32_t milliseconds);
std::uint64_t GetTickCount64();

// The process heap. HeapAlloc with zero set fills the block with zero bytes.
void* HeapAlloc(std::size_t bytes, bool zero);
void* HeapReAlloc(void* block, std::size_t bytes);
void HeapFree(void* block);

// The ANSI code page: the system code page on Windows, UTF-8 on Linux.
std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);

// An environment variable as UTF-16; empty when unset (last error kErrorEnvvarNotFound).
std::u16string GetEnvironmentVariableW(const char16_t* name);

}  // namespace nimbrova::os
