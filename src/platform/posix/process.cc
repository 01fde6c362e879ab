// Processes on Linux: the administrator is root; elevation goes through sudo.
#include "platform/process.h"

#include "common/strings.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The calling process's environment, passed unchanged to every child started by Spawn.
extern char** environ;

namespace nimbrova::os {

namespace {

// Splits on spaces and tabs only. Runs of blanks yield no empty arguments, and quotes get no
// special treatment, so `a  "b c"` gives a, "b and c".
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> arguments;
  std::string current;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      if (!current.empty()) arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

// The pointers point into the strings' own buffers, so arguments must outlive the result and must
// not change in between. The final nullptr ends argv as posix_spawnp requires.
std::vector<char*> ArgumentVector(std::vector<std::string>& arguments) {
  std::vector<char*> vector;
  vector.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) vector.push_back(argument.data());
  vector.push_back(nullptr);
  return vector;
}

// Starts a program found on PATH with standard input from /dev/null or inherited and
// standard output on standard error. Returns the process id, or -1.
pid_t Spawn(std::vector<std::string>& arguments, bool quietInput) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (quietInput) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  std::vector<char*> argv = ArgumentVector(arguments);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0] and reports failure through its return value, not
  // errno.
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

}  // namespace

bool GetSystemVersion(std::uint32_t* major, std::uint32_t* minor) {
  if (major != nullptr) *major = 0;
  if (minor != nullptr) *minor = 0;
  return false;
}

Sha2CatalogSupport ProbeSha2CatalogSupport() { return Sha2CatalogSupport::kPresent; }

bool IsUserAnAdministrator() { return ::geteuid() == 0; }

bool RunElevatedAndWait(const char16_t* program, const char16_t* parameters, std::uint32_t* exitCode) {
  if (exitCode != nullptr) *exitCode = 0;
  // A null or empty program is refused before anything is spawned; exitCode is already 0.
  if (program == nullptr || *program == u'\0') return false;
  std::vector<std::string> arguments;
  // When not root, the command becomes sudo [env NIMBROVA_ROOT=...] program args. For example,
  // with a root of /tmp/r this gives sudo env NIMBROVA_ROOT=/tmp/r prog a b.
  if (::geteuid() != 0) {
    arguments.push_back("sudo");
    // sudo resets the environment; the copy must work on the same system root.
    if (const char* root = std::getenv("NIMBROVA_ROOT"); root != nullptr && *root != '\0') {
      arguments.push_back("env");
      arguments.push_back(std::string("NIMBROVA_ROOT=") + root);
    }
  }
  arguments.push_back(Utf16ToUtf8(program));
  for (std::string& argument : SplitArguments(Utf16ToUtf8(parameters != nullptr ? parameters : u""))) {
    arguments.push_back(std::move(argument));
  }

  const pid_t pid = Spawn(arguments, false);
  if (pid < 0) return false;
  int status = 0;
  // waitpid is retried only across signals; any other failure returns false.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A normal exit gives its status. A child killed by a signal gives 128 plus the signal number,
  // so SIGKILL (9) yields 137.
  if (exitCode != nullptr) {
    *exitCode = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                  : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  return true;
}

bool OpenAddressInBrowser(const char* address) {
  if (address == nullptr) return false;
  // quietInput gives xdg-open /dev/null as standard input, so it reads nothing from this program's
  // terminal.
  std::vector<std::string> arguments = {"xdg-open", address};
  // The browser lives on after the program; it is not waited for.
  return Spawn(arguments, true) >= 0;
}

}  // namespace nimbrova::os
