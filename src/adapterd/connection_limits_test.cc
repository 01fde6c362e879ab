/*
 * Tests the limit functions on hand-built ConnectionLoad values: a table of read allowances run as
 * a parameterized suite named after each case, the progress limit at its exact edge, and admission
 * at a user's share, at the total limit and when every candidate waits for its Mount. AdmitTest
 * gives each test an empty list and a fixed start time, which AddConnections fills with ages that
 * follow the list order.
 */
#include "adapterd/connection_limits.h"

#include <gtest/gtest.h>
#include <vector>

namespace nimbrova::adapterd {
namespace {

constexpr std::size_t kMiB = 1u << 20;

struct AllowanceCase {
  const char* name;
  std::size_t held;
  std::size_t totalHeld;
  std::size_t allowance;
};

class ReadAllowanceTest : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P(ReadAllowanceTest, IsTheSmallShareOrWhatIsLeftOfTheBudget) {
  EXPECT_EQ(ReadAllowance(GetParam().held, GetParam().totalHeld), GetParam().allowance);
}

// In BudgetLeft the 4 MiB held is above kSmallShare, so the share is 0 and the allowance is the 54
// MiB left of the budget; SmallShareLargerThanTheBudgetLeft leaves only 10 bytes of budget, less
// than the share.
const AllowanceCase kAllowances[] = {
    {"NothingHeld", 0, 0, kMaxBufferedBytes},
    {"BudgetLeft", 4 * kMiB, 10 * kMiB, kMaxBufferedBytes - 10 * kMiB},
    {"BudgetSpentSmallConnection", 1000, kMaxBufferedBytes, kSmallShare - 1000},
    {"BudgetOverspentSmallConnection", 0, kMaxBufferedBytes + kMiB, kSmallShare},
    {"BudgetSpentLargeConnection", kSmallShare, kMaxBufferedBytes, 0},
    {"BudgetOverspentLargeConnection", 16 * kMiB, kMaxBufferedBytes + 1, 0},
    {"SmallShareLargerThanTheBudgetLeft", 0, kMaxBufferedBytes - 10, kSmallShare},
};

INSTANTIATE_TEST_SUITE_P(Budget, ReadAllowanceTest, ::testing::ValuesIn(kAllowances),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionLimitsTest, AConnectionInTheMiddleOfAFrameRunsOutOfTimeUnlessItsMountIsBeingTaken) {
  const Clock::time_point start = Clock::now();
  // Aggregate order is user, held, since, mountPending; answered keeps its default false.
  ConnectionLoad connection{1000, 100, start, false};
  EXPECT_FALSE(OutOfTime(connection, start + kProgressTimeLimit));
  EXPECT_TRUE(OutOfTime(connection, start + kProgressTimeLimit + std::chrono::milliseconds(1)));
  connection.mountPending = true;
  EXPECT_FALSE(OutOfTime(connection, start + 10 * kProgressTimeLimit));
  // Silent since it was accepted: closed; idle after an answer: it keeps its place until
  // the place is needed.
  connection = {1000, 0, start, false, false};
  EXPECT_TRUE(OutOfTime(connection, start + kProgressTimeLimit + std::chrono::milliseconds(1)));
  connection.answered = true;
  EXPECT_FALSE(OutOfTime(connection, start + 100 * kProgressTimeLimit));
}

// Open connections: `count` of `user`, each one second newer than the one before.
void AddConnections(std::vector<ConnectionLoad>* open, uid_t user, std::size_t count, Clock::time_point start) {
  for (std::size_t i = 0; i < count; ++i) {
    // The age comes from the index in the whole list, not in this batch, so every connection added
    // later is newer than all before it and a user's oldest is its lowest index.
    open->push_back({user, 0, start + std::chrono::seconds(open->size()), false});
  }
}

class AdmitTest : public ::testing::Test {
 protected:
  const Clock::time_point start_ = Clock::now();
  std::vector<ConnectionLoad> open_;
};

TEST_F(AdmitTest, AdmitsWhileThereIsRoom) {
  AddConnections(&open_, 1000, kMaxConnectionsPerUser - 1, start_);
  const Admission admission = Admit(open_, 1000);
  EXPECT_TRUE(admission.admit);
  EXPECT_FALSE(admission.close.has_value());
}

TEST_F(AdmitTest, AUserAtItsShareLosesItsConnectionThatWaitedLongest) {
  AddConnections(&open_, 2000, 3, start_);
  // Indices 0 to 2 belong to 2000 and 3 to 66 to 1000, so user 1000 holds its full share.
  AddConnections(&open_, 1000, kMaxConnectionsPerUser, start_);
  // Its oldest connection waits for its Mount, and is kept.
  open_[3].mountPending = true;
  const Admission admission = Admit(open_, 1000);
  EXPECT_TRUE(admission.admit);
  // Index 3 is skipped for its pending Mount, which leaves index 4 as the oldest of user 1000.
  EXPECT_EQ(admission.close, 4u);
  // Another user still has room.
  EXPECT_FALSE(Admit(open_, 2000).close.has_value());
}

TEST_F(AdmitTest, WhenAllAreTakenTheUserWithMostConnectionsLosesOne) {
  const std::size_t users = kMaxConnections / kMaxConnectionsPerUser;
  for (uid_t user = 0; user < users; ++user) {
    // User 1000 gets one fewer, so 1001, 1002 and 1003 tie at the full share and the lowest uid
    // loses.
    AddConnections(&open_, 1000 + user, kMaxConnectionsPerUser - (user == 0 ? 1 : 0), start_);
  }
  AddConnections(&open_, 3000, 1, start_);
  ASSERT_EQ(open_.size(), kMaxConnections);
  const Admission admission = Admit(open_, 3000);
  EXPECT_TRUE(admission.admit);
  ASSERT_TRUE(admission.close.has_value());
  EXPECT_EQ(open_[*admission.close].user, 1001u);  // the first of those with a full share
  // The connections of 1001 follow the 63 of 1000, so its oldest is at index 63.
  EXPECT_EQ(*admission.close, kMaxConnectionsPerUser - 1);
}

TEST_F(AdmitTest, RefusesWhenEveryCandidateWaitsForItsMount) {
  AddConnections(&open_, 1000, kMaxConnectionsPerUser, start_);
  for (ConnectionLoad& connection : open_) connection.mountPending = true;
  const Admission admission = Admit(open_, 1000);
  EXPECT_FALSE(admission.admit);
  EXPECT_FALSE(admission.close.has_value());
}

}  // namespace
}  // namespace nimbrova::adapterd
