// Console output on Linux: UTF-8 on the standard streams.
#include "platform/console.h"

#include "platform/text.h"
#include "common/strings.h"

#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

namespace nimbrova::os {

// isatty gives 1 only for a terminal and 0 otherwise, so each of these three is false for a file,
// a pipe or a closed descriptor.
bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// getline allocates text itself, so it is freed on both paths. One '\n' and then one '\r' are cut,
// so "ok\r\n" gives "ok". At end of input or on error, *line is emptied and the result is false. A
// null line reads and discards one line.
bool ReadStandardInputLine(std::string* line) {
  char* text = nullptr;
  std::size_t capacity = 0;
  const ssize_t length = ::getline(&text, &capacity, stdin);
  if (length < 0) {
    std::free(text);
    if (line != nullptr) line->clear();
    return false;
  }
  std::string_view read(text, static_cast<std::size_t>(length));
  if (read.ends_with('\n')) read.remove_suffix(1);
  if (read.ends_with('\r')) read.remove_suffix(1);
  if (line != nullptr) line->assign(read);
  std::free(text);
  return true;
}

// The count is the UTF-8 bytes written, not characters: "é" counts 2. The wide version converts
// its UTF-16 result to UTF-8 first, so it counts bytes too.
int ConsolePrintArgs(const char* format, std::span<const FormatArg> args) {
  const std::string text = FormatNarrow(format, args);
  WriteStandardOutput(text);
  return static_cast<int>(text.size());
}

int ConsolePrintWideArgs(const char16_t* format, std::span<const FormatArg> args) {
  const std::string text = Utf16ToUtf8(FormatWideString(format, args));
  WriteStandardOutput(text);
  return static_cast<int>(text.size());
}

}  // namespace nimbrova::os
