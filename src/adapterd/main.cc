// nimbrova-adapter: the virtual adapter of the Linux build.
//
//   nimbrova-adapter [--root DIR] [--drives N] [--detach] [--pid-file PATH] [--export DIR | --no-export]
//   nimbrova-adapter stop [--root DIR] [--pid-file PATH]
//   nimbrova-adapter info --drive N [--root DIR]
//   nimbrova-adapter read --drive N [--track T | --lba A [--count C]] [--raw] [--subchannel] [-o FILE] [--root DIR]
//   nimbrova-adapter toc --drive N [--format 0|1|2|5] [--msf] [--root DIR]
#include "adapterd/info_command.h"
#include "adapterd/read_command.h"
#include "adapterd/service.h"
#include "platform/posix/system_root.h"
#include "protocol/protocol.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nimbrova::adapterd::Service;

constexpr int kExitUsage = 64;

struct Options {
  std::string command;  // "", "stop", "info", "read" or "toc"
  std::string root;
  std::string pidFile;
  long drives = 1;
  long reportedVersion = nimbrova::kDriverVersion;
  long drive = -1;
  bool detach = false;
  std::string exportFolder;  // --export
  bool noExport = false;
  nimbrova::adapterd::ReadOptions read;
  long format = 0;
  bool msf = false;
};

void PrintUsage() {
  std::fputs(
      "usage: nimbrova-adapter [--root DIR] [--drives N] [--detach] [--pid-file PATH]\n"
      "                        [--export DIR | --no-export]\n"
      "       nimbrova-adapter stop [--root DIR] [--pid-file PATH]\n"
      "       nimbrova-adapter info --drive N [--root DIR]\n"
      "       nimbrova-adapter read --drive N [--track T | --lba A [--count C]] [--raw] [--subchannel]\n"
      "                             [-o FILE] [--root DIR]\n"
      "       nimbrova-adapter toc --drive N [--format 0|1|2|5] [--msf] [--root DIR]\n",
      stderr);
}

bool ParseNumber(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number < low || number > high) return false;
  *value = number;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  int i = 1;
  for (const char* command : {"info", "stop", "read", "toc"}) {
    if (i < argc && std::strcmp(argv[i], command) == 0) options->command = argv[i++];
  }
  const bool reads = options->command == "read";
  const bool drives = options->command == "info" || reads || options->command == "toc";
  long value = 0;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--root" && hasValue) {
      options->root = argv[++i];
    } else if (arg == "--pid-file" && hasValue) {
      options->pidFile = argv[++i];
    } else if (arg == "--drives" && hasValue && options->command.empty()) {
      if (!ParseNumber(argv[++i], 0, nimbrova::kMaxDrives, &options->drives)) return false;
    } else if (arg == "--drive" && hasValue && drives) {
      if (!ParseNumber(argv[++i], 0, nimbrova::kMaxDrives - 1, &options->drive)) return false;
    } else if (arg == "--track" && hasValue && reads && !options->read.lba) {
      if (!ParseNumber(argv[++i], 1, 99, &value)) return false;
      options->read.track = static_cast<std::uint32_t>(value);
    } else if (arg == "--lba" && hasValue && reads && !options->read.track) {
      if (!ParseNumber(argv[++i], 0, UINT32_MAX, &value)) return false;
      options->read.lba = static_cast<std::uint32_t>(value);
    } else if (arg == "--count" && hasValue && reads) {
      if (!ParseNumber(argv[++i], 0, UINT32_MAX, &value)) return false;
      options->read.count = static_cast<std::uint32_t>(value);
    } else if (arg == "--raw" && reads) {
      options->read.raw = true;
    } else if (arg == "--subchannel" && reads) {
      options->read.subchannel = true;
    } else if (arg == "-o" && hasValue && reads) {
      options->read.output = argv[++i];
    } else if (arg == "--format" && hasValue && options->command == "toc") {
      if (!ParseNumber(argv[++i], 0, 5, &options->format) || options->format == 3 || options->format == 4) {
        return false;
      }
    } else if (arg == "--msf" && options->command == "toc") {
      options->msf = true;
    } else if (arg == "--report-version" && hasValue && options->command.empty()) {
      // For tests of the driver update: the adapter stands in for an older driver. Not in
      // the usage text; docs/adapter.md lists it.
      if (!ParseNumber(argv[++i], 0, UINT16_MAX, &options->reportedVersion)) return false;
    } else if (arg == "--detach" && options->command.empty()) {
      options->detach = true;
    } else if (arg == "--export" && hasValue && options->command.empty() && !options->noExport) {
      options->exportFolder = argv[++i];
      if (options->exportFolder.empty()) return false;
    } else if (arg == "--no-export" && options->command.empty() && options->exportFolder.empty()) {
      options->noExport = true;
    } else {
      return false;
    }
  }
  // --count goes with --lba.
  if (options->read.count && !options->read.lba) return false;
  return !drives || options->drive >= 0;
}

// A relative path joined to the current folder; an empty path stays empty.
std::string Absolute(const std::string& path) {
  char cwd[4096];
  if (path.empty() || path[0] == '/' || ::getcwd(cwd, sizeof(cwd)) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

std::string PidFilePath(const Options& options) {
  if (!options.pidFile.empty()) return options.pidFile;
  return nimbrova::os::StatePath() + "/nimbrova-adapter.pid";
}

// The whole pid file, for a write lock that the service holds while it runs: a recorded
// process id whose file nobody holds is left over from a killed service and may by now
// belong to another process.
struct flock WholeFileLock() {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Takes the pid file: locks the file at path in place (so that a second service of the
// same root finds the lock of the first) and writes this process's number into it.
// Returns its descriptor, which keeps the lock until the process ends; -1 with *why on
// failure.
int TakePidFile(const std::string& path, std::string* why) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      *why = "cannot write " + path + ": " + std::strerror(errno);
      return -1;
    }
    struct flock lock = WholeFileLock();
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
      const int error = errno;
      struct flock holder = WholeFileLock();
      const bool known = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
      ::close(fd);
      if (error == EAGAIN || error == EACCES) {
        *why = "an adapter already runs for this root" +
               (known ? " (process " + std::to_string(holder.l_pid) + ")" : std::string()) + "; it keeps " + path;
      } else {
        *why = "cannot lock " + path + ": " + std::strerror(error);
      }
      return -1;
    }
    // A service that was stopping may have removed the file between the open and the
    // lock: the lock must be on the file the path names.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      *why = "cannot write " + path + ": " + std::strerror(errno);
      ::unlink(path.c_str());
      ::close(fd);
      return -1;
    }
    return fd;
  }
  *why = "cannot lock " + path + ": it keeps being replaced";
  return -1;
}

int RunInfo(const Options& options) {
  std::string json;
  switch (nimbrova::adapterd::ReadDiscInfo(static_cast<std::uint32_t>(options.drive), &json)) {
    case nimbrova::adapterd::InfoResult::kOk:
      std::fwrite(json.data(), 1, json.size(), stdout);
      return 0;
    case nimbrova::adapterd::InfoResult::kNoAdapter:
      std::fputs("nimbrova-adapter: no adapter answers\n", stderr);
      return 1;
    case nimbrova::adapterd::InfoResult::kNoDisc:
      std::fprintf(stderr, "nimbrova-adapter: drive %ld holds no disc\n", options.drive);
      return 2;
  }
  return 1;
}

int RunRead(Options options) {
  options.read.drive = static_cast<std::uint32_t>(options.drive);
  std::string message;
  const int code = nimbrova::adapterd::RunRead(options.read, &message);
  if (code != 0) std::fprintf(stderr, "nimbrova-adapter: %s\n", message.c_str());
  return code;
}

int RunToc(const Options& options) {
  nimbrova::adapterd::TocOptions toc;
  toc.drive = static_cast<std::uint32_t>(options.drive);
  toc.format = static_cast<std::uint8_t>(options.format);
  toc.msf = options.msf;
  std::string json;
  std::string message;
  const int code = nimbrova::adapterd::RunToc(toc, &json, &message);
  if (code != 0) {
    std::fprintf(stderr, "nimbrova-adapter: %s\n", message.c_str());
  } else {
    std::fwrite(json.data(), 1, json.size(), stdout);
  }
  return code;
}

int RunStop(const Options& options) {
  const std::string path = PidFilePath(options);
  FILE* file = std::fopen(path.c_str(), "r");
  long pid = 0;
  const bool read = file != nullptr && std::fscanf(file, "%ld", &pid) == 1 && pid > 1;
  struct flock lock = WholeFileLock();
  const bool held = read && ::fcntl(::fileno(file), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  if (file != nullptr) std::fclose(file);
  if (!read) {
    std::fprintf(stderr, "nimbrova-adapter: no running adapter recorded in %s\n", path.c_str());
    return 1;
  }
  if (!held) {
    // Left by a service that was killed: nothing runs, and the number is not signalled.
    ::unlink(path.c_str());
    return 0;
  }
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
    if (errno == ESRCH) {
      ::unlink(path.c_str());
      return 0;
    }
    std::fprintf(stderr, "nimbrova-adapter: cannot stop process %ld: %s\n", pid, std::strerror(errno));
    return 1;
  }
  // The service removes its pid file when it has taken its names away.
  for (int i = 0; i < 500; ++i) {
    if (::access(path.c_str(), F_OK) != 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return 0;
    ::usleep(10000);
  }
  std::fprintf(stderr, "nimbrova-adapter: process %ld did not stop\n", pid);
  return 1;
}

// Tells a detaching parent the outcome: "1" once the service serves, else the reason.
void TellParent(int readyFd, const std::string& outcome) {
  if (readyFd < 0) return;
  const ssize_t ignored = ::write(readyFd, outcome.data(), outcome.size());
  (void)ignored;
  ::close(readyFd);
}

// The service in this process. readyFd, when not -1, is told "1" once the names are in
// place, or why the service could not start, so that a detaching parent can report it.
int RunService(const Options& options, int readyFd) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Service service(static_cast<std::uint32_t>(options.drives));
  service.SetReportedVersion(static_cast<std::uint16_t>(options.reportedVersion));
  // The view: where --export says (it must work), else, for the detached service that
  // the installation starts, <root>/media when FUSE can be used.
  if (!options.exportFolder.empty()) {
    service.SetExport(options.exportFolder, true);
  } else if (options.detach && !options.noExport) {
    service.SetExport(nimbrova::os::SystemRootPath() + "/media", false);
  }
  std::string why;
  // The pid file first: while another service of this root holds it, this one must not
  // claim names of its own, nor take the file over.
  const std::string pidFile = PidFilePath(options);
  const bool ownPidFile = options.detach || !options.pidFile.empty();
  const int pidFd = ownPidFile ? TakePidFile(pidFile, &why) : -1;
  if (ownPidFile && pidFd < 0) {
    service.Log(why);
    TellParent(readyFd, why);
    return 1;
  }
  if (!service.Start(&why)) {
    service.Log(why);
    TellParent(readyFd, why);
    if (pidFd >= 0) {
      ::unlink(pidFile.c_str());
      ::close(pidFd);
    }
    return 1;
  }
  TellParent(readyFd, "1");
  const bool ran = service.Run(&why);
  if (!ran) service.Log(why);
  service.Stop();
  if (pidFd >= 0) {
    ::unlink(pidFile.c_str());
    ::close(pidFd);
  }
  return ran ? 0 : 1;
}

// Starts the service in a detached grandchild and returns once it is serving.
int Detach(const Options& options) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(ready[0]);
    ::setsid();
    if (::chdir("/") != 0) ::_exit(1);
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      const std::string log = nimbrova::os::StatePath() + "/nimbrova-adapter.log";
      const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      ::dup2(logFd >= 0 ? logFd : null, STDERR_FILENO);
      if (logFd >= 0) ::close(logFd);
      ::close(null);
    }
    ::_exit(RunService(options, ready[1]));
  }
  ::close(ready[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string answer;
  char piece[512];
  for (;;) {
    const ssize_t got = ::read(ready[0], piece, sizeof(piece));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(piece, static_cast<std::size_t>(got));
  }
  ::close(ready[0]);
  if (answer == "1") return 0;
  if (!answer.empty()) {
    std::fprintf(stderr, "nimbrova-adapter: %s\n", answer.c_str());
  } else {
    std::fputs("nimbrova-adapter: the service did not start (see state/nimbrova-adapter.log)\n", stderr);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    PrintUsage();
    return kExitUsage;
  }
  // Both absolute, so that they stay valid for a service that leaves the current folder.
  options.pidFile = Absolute(options.pidFile);
  options.exportFolder = Absolute(options.exportFolder);
  if (!options.root.empty()) {
    if (::setenv("NIMBROVA_ROOT", Absolute(options.root).c_str(), 1) != 0) return 1;
  }
  if (options.command == "info") return RunInfo(options);
  if (options.command == "read") {
    options.read.output = Absolute(options.read.output);
    return RunRead(options);
  }
  if (options.command == "toc") return RunToc(options);
  if (options.command == "stop") return RunStop(options);
  if (options.detach) {
    // The state folder holds the log of the detached service.
    const std::string root = nimbrova::os::SystemRootPath();
    ::mkdir(root.c_str(), 0755);
    ::mkdir(nimbrova::os::StatePath().c_str(), 0755);
    return Detach(options);
  }
  return RunService(options, -1);
}
