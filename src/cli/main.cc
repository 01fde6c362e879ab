// The entry point: the runtime's UTF-16 argument vector on Windows (wmain, linked with
// -municode); on Linux the UTF-8 arguments converted to UTF-16 first.
#include "cli/command_line.h"
#include "common/strings.h"

#include <string>
#include <vector>

namespace {

int RunWithArguments(const std::vector<std::u16string>& arguments) {
  std::vector<const char16_t*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::u16string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  nimbrova::RunCommandLine(static_cast<int>(arguments.size()), argv.data(), nimbrova::RealOperations());
  return 0;  // results are reported in text and windows, never in the exit code
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // wchar_t is a UTF-16 unit on Windows; copy unit by unit rather than alias the types.
  std::vector<std::u16string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::u16string argument;
    for (const wchar_t* unit = argv[i]; *unit != L'\0'; ++unit) argument.push_back(static_cast<char16_t>(*unit));
    arguments.push_back(std::move(argument));
  }
  return RunWithArguments(arguments);
}
#else
int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(nimbrova::Utf8ToUtf16(argv[i]));
  return RunWithArguments(arguments);
}
#endif
