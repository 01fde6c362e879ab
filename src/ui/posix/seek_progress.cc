// The scan's progress on Linux: one line on standard error, redrawn in place by a thread
// of its own while standard error is a terminal, and Ctrl-C turned into a cancel.
#include "ui/seek_progress.h"

#include "common/strings.h"
#include "platform/console.h"
#include "platform/system.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>

namespace nimbrova {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

// The cancel flag of the scan that runs, for the signal handler: it may only store to a
// lock-free atomic.
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<std::atomic<std::int32_t>*>::is_always_lock_free);
std::atomic<std::atomic<std::int32_t>*> g_interruptTarget{nullptr};

extern "C" void CancelScanOnInterrupt(int) {
  if (std::atomic<std::int32_t>* cancelled = g_interruptTarget.load()) cancelled->store(1);
}

struct TerminalDisplay {
  SeekScanProgress* progress = nullptr;
  std::uint64_t startTick = 0;
  struct sigaction previousInterrupt {};
  std::thread redraw;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

// "\r", the line, then erase to the end of the line (ECMA-48 EL), so a shorter line
// leaves nothing of the longer one before it.
void DrawLine(const TerminalDisplay& display) {
  const SeekScanProgress& progress = *display.progress;
  const std::uint64_t elapsedSeconds = (os::GetTickCount64() - display.startTick) / 1000;
  os::WriteStandardError("\r" + Utf16ToUtf8(SeekProgressLine(progress.position.load(), progress.fileSize,
                                                                elapsedSeconds)) +
                         "\x1b[K");
}

void RedrawUntilStopped(TerminalDisplay* display) {
  std::unique_lock lock(display->mutex);
  for (;;) {
    DrawLine(*display);
    if (display->wake.wait_for(lock, kRedrawInterval, [display] { return display->stop; })) return;
  }
}

}  // namespace

void ShowSeekProgress(SeekScanProgress* progress) {
  if (progress == nullptr) return;
  auto* display = new TerminalDisplay;
  display->progress = progress;
  display->startTick = os::GetTickCount64();
  progress->display = display;

  g_interruptTarget.store(&progress->cancelled);
  struct sigaction interrupt {};
  interrupt.sa_handler = CancelScanOnInterrupt;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = SA_RESTART;
  sigaction(SIGINT, &interrupt, &display->previousInterrupt);

  if (os::StandardErrorIsTerminal()) {
    const std::u16string message = SeekProgressMessage(progress->filePath);
    // The program's own line ("Mount ... to drive N ") waits for its end on the same
    // terminal: the progress begins on a line of its own.
    const std::string lineBreak = os::StandardOutputIsTerminal() ? "\n" : "";
    os::WriteStandardError(lineBreak + Utf16ToUtf8(message.substr(0, message.find(u'\n'))) + "\n");
    display->redraw = std::thread(RedrawUntilStopped, display);
  }
}

void CloseSeekProgress(SeekScanProgress* progress) {
  if (progress == nullptr || progress->display == nullptr) return;
  auto* display = static_cast<TerminalDisplay*>(progress->display);
  if (display->redraw.joinable()) {
    {
      std::lock_guard lock(display->mutex);
      display->stop = true;
    }
    display->wake.notify_one();
    display->redraw.join();
    // The last state, then the line is ended.
    DrawLine(*display);
    os::WriteStandardError("\n");
  }
  // The old disposition first, so no interrupt reaches the flag after the scan is gone.
  sigaction(SIGINT, &display->previousInterrupt, nullptr);
  g_interruptTarget.store(nullptr);
  progress->display = nullptr;
  delete display;
}

}  // namespace nimbrova
