#include "ui/seek_progress.h"

#include "platform/posix/redirect_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbrova {
namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t g_testInterrupts = 0;
extern "C" void CountTestInterrupt(int) { g_testInterrupts = g_testInterrupts + 1; }

// Not a terminal: nothing is written, yet Ctrl-C during the scan cancels it instead of
// ending the program, and the program's own handler is back after close.
TEST(SeekProgressDisplay, InterruptCancelsTheScanAndTheOldHandlerComesBack) {
  struct sigaction own {}, previous {};
  own.sa_handler = CountTestInterrupt;
  sigemptyset(&own.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &own, &previous), 0);
  g_testInterrupts = 0;

  const fs::path errors = fs::temp_directory_path() / ("nimbrova-seek-progress-" + std::to_string(::getpid()));
  SeekScanProgress progress;
  progress.filePath = u"/music/album.flac";
  progress.fileSize = 1000;
  {
    testing::Redirect redirect(STDERR_FILENO, errors, "w");
    ShowSeekProgress(&progress);
    EXPECT_EQ(progress.cancelled.load(), 0);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(progress.cancelled.load(), 1);
    EXPECT_EQ(g_testInterrupts, 0) << "the program's handler does not see the interrupt during the scan";
    CloseSeekProgress(&progress);
  }
  EXPECT_EQ(progress.display, nullptr);
  EXPECT_EQ(fs::file_size(errors), 0u) << "no line when standard error is no terminal";
  fs::remove(errors);

  struct sigaction restored {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &restored), 0);
  EXPECT_EQ(restored.sa_handler, CountTestInterrupt);
  progress.cancelled = 0;
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(g_testInterrupts, 1);
  EXPECT_EQ(progress.cancelled.load(), 0) << "a closed display no longer cancels";
  ::sigaction(SIGINT, &previous, nullptr);
}

// On a terminal (a pseudo-terminal here, in a child process): the first line of the
// message, then the progress line redrawn in place and ended at close.
TEST(SeekProgressDisplay, TerminalLineIsRedrawnInPlace) {
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    SeekScanProgress progress;
    progress.filePath = u"/music/album.flac";
    progress.fileSize = 1000;
    ShowSeekProgress(&progress);
    progress.position = 420;
    ::usleep(200 * 1000);
    progress.position = 500;
    CloseSeekProgress(&progress);
    ::_exit(0);
  }
  std::string output;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof(buffer));
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  ::close(terminal);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The terminal turns "\n" into "\r\n". Standard output is the same terminal, where the
  // program's own line may be open: the display begins on a line of its own.
  const std::string first = "\r\nRecreate seek table for: /music/album.flac.\r\n";
  ASSERT_TRUE(output.starts_with(first)) << output;
  // The seconds are those of a loaded machine, so only the percentages are exact.
  EXPECT_NE(output.find("\r42.0% Time Elapsed: "), std::string::npos) << output;
  const std::size_t last = output.rfind('\r', output.size() - 3);
  ASSERT_NE(last, std::string::npos) << output;
  EXPECT_TRUE(output.substr(last).starts_with("\r50.0% Time Elapsed: ")) << output;
  EXPECT_TRUE(output.ends_with(" s\x1b[K\r\n")) << output;
  EXPECT_EQ(output.find('\n', first.size()), output.size() - 1) << "one line, redrawn in place";
}

}  // namespace
}  // namespace nimbrova
