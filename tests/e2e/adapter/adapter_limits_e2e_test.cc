// The adapter under attack by a local user (its sockets are open to everyone): mounts whose
// blocks never arrive. Throughout, an ordinary client must be answered promptly.
#include "harness.h"
#include "stalled_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace nimbrova::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An ordinary client must be answered within a second; one more is slack for a loaded
// machine and for starting nimbrovacmd itself.
constexpr double kAnswerSeconds = 1.0;
constexpr double kSlackSeconds = 1.0;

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

TEST(AdapterLimitsE2eTest, AMountWhoseBlocksNeverArriveIsRefusedInTimeAndHoldsUpNobody) {
  TempRoot root;
  StalledFile stalled;
  std::string why;
  if (!stalled.Mount(root.scratch() + "/stalled", &why)) GTEST_SKIP() << why;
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
  const bool bothTaken = WaitUntil([&] { return adapter.Status("Threads") == threadsAtRest + 2; }, 5s);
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
  EXPECT_EQ(adapter.Status("Threads"), threadsAtRest + 2);
  std::printf("nimbrovacmd -l while mounts stalled: %s\n", Summary(times).c_str());

  stalled.Release();
  EXPECT_TRUE(WaitUntil([&] { return adapter.Status("Threads") == threadsAtRest; }, 10s));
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
