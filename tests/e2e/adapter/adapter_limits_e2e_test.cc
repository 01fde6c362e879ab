// The adapter under attack by a local user (its sockets are open to everyone): a flood of
// connections and unfinished frames, and mounts whose blocks never arrive. Throughout, an
// ordinary client must be answered promptly.
#include "harness.h"
#include "stalled_file.h"

#include "common/bytes.h"
#include "platform/posix/system_root.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace nimbrova::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An ordinary client must be answered within a second; one more is slack for a loaded
// machine and for starting nimbrovacmd itself.
constexpr double kAnswerSeconds = 1.0;
constexpr double kSlackSeconds = 1.0;
// How long the adapter may take to drop the connections that make no progress: its limit
// of 5 seconds, and slack.
constexpr auto kDropWithin = 15s;

// Lists the drives as an ordinary client does; the answer must be right and prompt. A
// client that has waited three times as long is killed. True when all was well.
bool ExpectListedPromptly(const TempRoot& root, const std::string& expected, std::vector<double>* times) {
  const RunResult list = RunNimbrovacmd(root, {"-l"}, "", 3 * (kAnswerSeconds + kSlackSeconds));
  EXPECT_EQ(list.out, expected);
  EXPECT_LT(list.seconds, kAnswerSeconds + kSlackSeconds);
  times->push_back(list.seconds);
  return list.out == expected && list.seconds < kAnswerSeconds + kSlackSeconds;
}

std::string Summary(const std::vector<double>& times) {
  char text[64];
  std::snprintf(text, sizeof(text), "%zu runs, slowest %.3f s",
                times.size(), times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()));
  return text;
}

bool WaitUntil(const std::function<bool()>& done, Clock::duration limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Raises the soft limit of descriptors as far as the hard one allows; the limit now.
rlim_t RaiseDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t reachable = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  if (limit.rlim_cur < reachable) {
    limit.rlim_cur = reachable;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// A non-blocking connection to the socket at path, retried while the backlog is full;
// -1 when it cannot be made within a few seconds.
int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const Clock::time_point end = Clock::now() + 5s;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
    const int error = errno;
    ::close(fd);
    if (error != EAGAIN || Clock::now() > end) return -1;
    std::this_thread::sleep_for(1ms);
  }
}

class Descriptors {
 public:
  ~Descriptors() {
    for (const int fd : fds_) ::close(fd);
  }
  void Add(int fd) { fds_.push_back(fd); }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
};

TEST(AdapterLimitsE2eTest, AFloodOfConnectionsAndUnfinishedFramesLeavesTheAdapterServing) {
  // The attack: connections that never send, and connections each holding an unfinished
  // frame that announces 16 MiB and sends half of it.
  constexpr int kIdleConnections = 1500;
  constexpr int kUnfinishedFrames = 64;
  constexpr std::uint32_t kAnnounced = os::kMaxFrameData;
  constexpr std::size_t kSent = os::kFrameHeaderSize + kAnnounced / 2;
  // What the adapter may hold meanwhile: its budget of 64 MiB for buffers, the small
  // shares (16 MiB), the answer being copied, its heap and code. Without limits it would
  // read all 512 MiB sent. Under AddressSanitizer, freed buffers wait in its quarantine
  // (up to 256 MiB) before they are reused, and its shadow takes an eighth more.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::int64_t kPeakResidentKib = 512 * 1024;
#else
  constexpr std::int64_t kPeakResidentKib = 256 * 1024;
#endif
  // Its connections (256 at most), the listeners and its own few.
  constexpr std::int64_t kMaxDescriptors = 256 + 32;

  const rlim_t limit = RaiseDescriptorLimit(kIdleConnections + kUnfinishedFrames + 256);
  const int idleConnections = static_cast<int>(std::min<rlim_t>(kIdleConnections, limit - kUnfinishedFrames - 256));
  ASSERT_GT(idleConnections, 300) << "descriptor limit " << limit;
  if (idleConnections < kIdleConnections) {
    std::printf("the hard descriptor limit is %llu: %d idle connections instead of %d\n",
                static_cast<unsigned long long>(limit), idleConnections, kIdleConnections);
  }

  TempRoot root;
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 1)) << adapter.Log();
  const std::int64_t descriptorsAtRest = adapter.OpenDescriptors();
  const std::string socketPath = root.path() + "/devices/!Device!Scsi!nimbrova0";
  std::vector<double> times;

  Descriptors idle;
  for (int i = 0; i < idleConnections; ++i) {
    const int fd = Connect(socketPath);
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    idle.Add(fd);
  }
  Descriptors unfinished;
  for (int i = 0; i < kUnfinishedFrames; ++i) {
    const int fd = Connect(socketPath);
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    unfinished.Add(fd);
  }
  ExpectListedPromptly(root, "1 D: \n", &times);

  // Send round the connections until each has sent its part, or the adapter has taken
  // nothing for a second (it reads no more than its budget, and drops the rest).
  std::vector<std::uint8_t> stream(kSent, 0x5A);
  StoreLE32(stream.data(), kControlIoctl);
  StoreLE32(stream.data() + 4, kAnnounced);
  StoreLE32(stream.data() + 8, kAnnounced);
  std::vector<std::size_t> sent(kUnfinishedFrames, 0);
  std::size_t total = 0;
  Clock::time_point lastProgress = Clock::now();
  const Clock::time_point giveUp = Clock::now() + 30s;
  while (Clock::now() - lastProgress < 1s && Clock::now() < giveUp) {
    bool allSent = true;
    for (int i = 0; i < kUnfinishedFrames; ++i) {
      if (sent[i] == kSent) continue;
      const ssize_t n = ::send(unfinished.fds()[i], stream.data() + sent[i],
                               std::min<std::size_t>(kSent - sent[i], 256 * 1024), MSG_NOSIGNAL);
      if (n > 0) {
        sent[i] += static_cast<std::size_t>(n);
        total += static_cast<std::size_t>(n);
        lastProgress = Clock::now();
      } else if (n < 0 && errno != EAGAIN) {
        sent[i] = kSent;  // the adapter closed it
        continue;
      }
      allSent = allSent && sent[i] == kSent;
    }
    if (allSent) break;
    std::this_thread::sleep_for(1ms);
  }

  // During the attack.
  for (int i = 0; i < 3; ++i) ExpectListedPromptly(root, "1 D: \n", &times);
  const std::int64_t peakKib = adapter.Status("VmHWM");
  const std::int64_t descriptors = adapter.OpenDescriptors();
  EXPECT_LT(peakKib, kPeakResidentKib);
  EXPECT_LE(descriptors, kMaxDescriptors);
  std::printf("attack: %d idle connections, %d unfinished frames, %zu MiB sent; adapter: peak %lld MiB resident, "
              "%lld descriptors; nimbrovacmd -l: %s\n",
              idleConnections, kUnfinishedFrames, total >> 20, static_cast<long long>(peakKib >> 10),
              static_cast<long long>(descriptors), Summary(times).c_str());

  // The connections that make no progress are dropped, all of them, while -l is served.
  EXPECT_TRUE(WaitUntil([&] { return adapter.OpenDescriptors() <= descriptorsAtRest; }, kDropWithin))
      << adapter.OpenDescriptors() << " descriptors open, " << descriptorsAtRest << " at rest";
  ExpectListedPromptly(root, "1 D: \n", &times);

  // Afterwards the adapter mounts and answers as before.
  const std::string iso = root.scratch() + "/after.iso";
  ASSERT_TRUE(MakeIso(iso, {{"A.TXT", "after the attack\n"}}));
  EXPECT_EQ(MountInChild(root, 0, TestMount::PlainImage(iso, static_cast<std::uint32_t>(FileSize(iso) / 2048))),
            MountOutcome::kAccepted)
      << adapter.Log();
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: " + iso + "\n");
  EXPECT_TRUE(adapter.running());
}

TEST(AdapterLimitsE2eTest, AMountWhoseBlocksNeverArriveIsRefusedInTimeAndHoldsUpNobody) {
  TempRoot root;
  StalledFile stalled;
  std::string why;
  // CI runs as root with fuse3 installed, so the FUSE file is always to be had there.
  ASSERT_TRUE(stalled.Mount(root.scratch() + "/stalled", &why)) << why;
  AdapterProcess adapter;
  ASSERT_TRUE(adapter.Start(root, 2)) << adapter.Log();
  const std::int64_t threadsAtRest = adapter.Status("Threads");
  const std::string iso = root.scratch() + "/x.iso";
  ASSERT_TRUE(MakeIso(iso, {{"A.TXT", "a\n"}}));
  const TestMount good = TestMount::PlainImage(iso, static_cast<std::uint32_t>(FileSize(iso) / 2048));
  TestMount stalling = good;
  stalling.fullTocMappedFrom = stalled.path();
  std::vector<double> times;

  // Two mounts whose full TOC lives in the stalled file: the copy of each waits for ever,
  // in a worker of its own.
  MountChild first(root, 0, stalling);
  MountChild second(root, 1, stalling);
  // Whatever fails below, the file is released before the children are reaped.
  const std::unique_ptr<StalledFile, void (*)(StalledFile*)> releaseFirst(
      &stalled, [](StalledFile* file) { file->Release(); });
  // (Counted from the threads at rest up: a sanitizer may start a thread of its own.)
  std::int64_t threadsBusy = 0;
  const bool bothTaken = WaitUntil(
      [&] {
        threadsBusy = adapter.Status("Threads");
        return threadsBusy >= threadsAtRest + 2;
      },
      5s);
  ASSERT_TRUE(ExpectListedPromptly(root, "1 D: \n2 E: \n", &times));
  ASSERT_TRUE(bothTaken) << "threads: " << adapter.Status("Threads") << "\n" << adapter.Log();
  // That is as many as one user may have in progress: a third is refused at once.
  EXPECT_EQ(MountInChild(root, 0, good), MountOutcome::kRefused);
  EXPECT_NE(adapter.Log().find("mount on drive 0 refused: too many mounts in progress (2 of user "),
            std::string::npos)
      << adapter.Log();
  ExpectListedPromptly(root, "1 D: \n2 E: \n", &times);

  // After the time limit both are refused; the workers stay stuck until the file's server
  // goes, and what they bring back is dropped.
  EXPECT_EQ(first.Wait(), MountOutcome::kRefused);
  EXPECT_EQ(second.Wait(), MountOutcome::kRefused);
  for (const char* drive : {"0", "1"}) {
    EXPECT_NE(adapter.Log().find(std::string("mount on drive ") + drive +
                                 " refused: the client's blocks did not arrive within 5 s"),
              std::string::npos)
        << adapter.Log();
  }
  ExpectListedPromptly(root, "1 D: \n2 E: \n", &times);
  EXPECT_GE(adapter.Status("Threads"), threadsBusy);
  std::printf("nimbrovacmd -l while mounts stalled: %s\n", Summary(times).c_str());

  stalled.Release();
  EXPECT_TRUE(WaitUntil([&] { return adapter.Status("Threads") <= threadsBusy - 2; }, 10s));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string log = adapter.Log();
        return log.find("mount on drive 0: its copy ended after the time limit and was dropped") != std::string::npos &&
               log.find("mount on drive 1: its copy ended after the time limit and was dropped") != std::string::npos;
      },
      10s))
      << adapter.Log();
  EXPECT_EQ(MountInChild(root, 1, good), MountOutcome::kAccepted) << adapter.Log();
  EXPECT_EQ(RunNimbrovacmd(root, {"-l"}).out, "1 D: \n2 E: " + iso + "\n");
}

}  // namespace
}  // namespace nimbrova::e2e
