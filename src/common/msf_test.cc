#include "common/msf.h"

#include <gtest/gtest.h>

namespace nimbrova {
namespace {

TEST(Msf, LbaToMsfKnownValues) {
  struct Case {
    std::int32_t lba;
    Msf msf;
  };
  const Case cases[] = {
      {-450150, {0, 0, 0}},    // the wrap's first lead-in address
      {-151, {99, 59, 74}},    // the last lead-in address, just below -150
      {-150, {0, 0, 0}},
      {-1, {0, 1, 74}},
      {0, {0, 2, 0}},
      {74, {0, 2, 74}},
      {75, {0, 3, 0}},
      {4350, {1, 0, 0}},
      {359849, {79, 59, 74}},  // the end of an 80-minute disc
      {449849, {99, 59, 74}},
      {449850, {100, 0, 0}},
  };
  for (const Case& c : cases) {
    const Msf msf = LbaToMsf(c.lba);
    EXPECT_EQ(msf, c.msf) << c.lba << " gave " << int{msf.minute} << ":" << int{msf.second} << ":"
                          << int{msf.frame};
  }
}

TEST(Msf, LbaBeyondOneByteMinutesIsClamped) {
  // 255 minutes is the most an MSF byte holds; a DVD-sized address must not wrap to a
  // small, plausible-looking time.
  EXPECT_EQ(LbaToMsf(1151849), (Msf{255, 59, 74}));  // the last one that fits
  EXPECT_EQ(LbaToMsf(1151850), (Msf{255, 59, 74}));
  EXPECT_EQ(LbaToMsf(2295103), (Msf{255, 59, 74}));
  EXPECT_EQ(LbaToMsf(INT32_MAX), (Msf{255, 59, 74}));
  EXPECT_EQ(LbaToMsf(-450151), (Msf{0, 0, 0}));
  EXPECT_EQ(LbaToMsf(INT32_MIN), (Msf{0, 0, 0}));
}

TEST(Msf, MsfToLbaKnownValues) {
  static_assert(MsfToLba(0, 2, 0) == 0);
  static_assert(MsfToLba(0, 0, 0) == -150);
  static_assert(MsfToLba(Msf{79, 59, 74}) == 359849);
  EXPECT_EQ(MsfToLba(99, 59, 74), 449849);
}

TEST(Msf, RoundTripsOverTheProgramArea) {
  for (std::int32_t lba = -150; lba <= 449849; ++lba) {
    ASSERT_EQ(MsfToLba(LbaToMsf(lba)), lba);
  }
  // Lead-in addresses come back 450000 higher: 100 minutes wrapped.
  for (std::int32_t lba = -450150; lba < -150; lba += 97) {
    ASSERT_EQ(MsfToLba(LbaToMsf(lba)), lba + 450000);
  }
}

}  // namespace
}  // namespace nimbrova
