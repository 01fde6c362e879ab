// Errors, process facts, time and the heap on Linux.
#include "platform/system.h"

#include "common/strings.h"
#include "platform/errno_map.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace nimbrova::os {

namespace {

// Each thread has its own last error, starting at success, so one thread's SetLastError never
// shows up in another's GetLastError.
thread_local std::uint32_t t_lastError = kErrorSuccess;

// One row of the text table: a Windows code and its static UTF-16 message.
struct ErrorText {
  std::uint32_t code;
  const char16_t* text;
};

// The English system texts of the codes this back end produces, in the Windows wording.
constexpr ErrorText kErrorTexts[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {17, u"The system cannot move the file to a different disk drive."},
    {19, u"The media is write protected."},
    {21, u"The device is not ready."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {38, u"Reached the end of the file."},
    {50, u"The request is not supported."},
    {80, u"The file exists."},
    {87, u"The parameter is incorrect."},
    {109, u"The pipe has been ended."},
    {112, u"There is not enough space on the disk."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {131, u"An attempt was made to move the file pointer before the beginning of the file."},
    {145, u"The directory is not empty."},
    {170, u"The requested resource is in use."},
    {183, u"Cannot create a file when that file already exists."},
    {203, u"The system could not find the environment option that was entered."},
    {206, u"The filename or extension is too long."},
    {223, u"The file size exceeds the limit allowed and cannot be saved."},
    {233, u"No process is on the other end of the pipe."},
    {267, u"The directory name is invalid."},
    {998, u"Invalid access to memory location."},
    {1053, u"The service did not respond to the start or control request in a timely fashion."},
    {1066, u"The service has returned a service-specific error code."},
    {1117, u"The request could not be performed because of an I/O device error."},
    {1223, u"The operation was canceled by the user."},
    {1225, u"The remote computer refused the network connection."},
    {1450, u"Insufficient system resources exist to complete the requested service."},
    {1460, u"This operation returned because the timeout period expired."},
    {1921, u"The name of the file cannot be resolved by the system."},
};

}  // namespace

std::uint32_t GetLastError() { return t_lastError; }

void SetLastError(std::uint32_t code) { t_lastError = code; }

// MapErrno does the translation. Values without a counterpart become kErrorInvalidFunction, which
// is why code 1 has a text.
std::uint32_t ErrorFromErrno(int errnoValue) { return internal::MapErrno(errnoValue); }

// A linear scan of kErrorTexts; an unknown code such as 0xDEAD gives an empty string.
std::u16string SystemErrorText(std::uint32_t code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// The kernel thread id, so each thread of the process reports a distinct value.
std::uint32_t GetCurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

void Sleep(std::uint32_t milliseconds) {
  // For example, 2500 ms becomes 2 s and 500000000 ns.
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the unslept time back into remaining, so after a signal only what is left is
  // slept. Any other error ends the sleep early.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

std::uint64_t GetTickCount64() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // CLOCK_MONOTONIC does not jump when the wall clock is set. Seconds and nanoseconds fold into
  // milliseconds, so 3 s plus 250000000 ns gives 3250.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void* HeapAlloc(std::size_t bytes, bool zero) {
  // A zero-byte block is still a distinct block, as on Windows.
  const std::size_t size = bytes == 0 ? 1 : bytes;
  // calloc zeroes the block itself, so the zero flag only picks the allocator.
  void* block = zero ? std::calloc(1, size) : std::malloc(size);
  // Only failure touches the last error; success leaves any earlier code in place.
  if (block == nullptr) SetLastError(kErrorNotEnoughMemory);
  return block;
}

void* HeapReAlloc(void* block, std::size_t bytes) {
  // HeapReAlloc does not allocate a new block from null; neither does this.
  if (block == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // A size of zero is raised to one, so realloc keeps a live block rather than possibly freeing
  // it.
  void* grown = std::realloc(block, bytes == 0 ? 1 : bytes);
  // On failure the original block is still allocated and remains the caller's to free.
  if (grown == nullptr) SetLastError(kErrorNotEnoughMemory);
  return grown;
}

void HeapFree(void* block) { std::free(block); }

// Here the ANSI code page is UTF-8, so both directions are plain UTF-8 conversions.
std::u16string AnsiToUtf16(std::string_view text) { return Utf8ToUtf16(text); }

std::string Utf16ToAnsi(std::u16string_view text) { return Utf16ToUtf8(text); }

std::u16string GetEnvironmentVariableW(const char16_t* name) {
  if (name == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return {};
  }
  // The name is looked up in UTF-8 and the value converted back, so the two UTF-8 bytes of é
  // arrive as one UTF-16 unit.
  const char* value = std::getenv(Utf16ToUtf8(name).c_str());
  if (value == nullptr) {
    SetLastError(kErrorEnvvarNotFound);
    return {};
  }
  return Utf8ToUtf16(value);
}

}  // namespace nimbrova::os
