#include "driverpkg/driver_install.h"

#include <gtest/gtest.h>

namespace nimbrova {
namespace {

TEST(AdapterVersion, BothFormsOfTheReply) {
  struct Case {
    std::uint32_t parameter;
    std::uint8_t byte18;
    std::uint8_t byte19;
    std::uint16_t version;
  };
  const Case cases[] = {
      {1, 0xAC, 0x08, 2220},  // the 16-bit number, little-endian
      {7, 0x34, 0x08, 2100},  // any non-zero parameter says so
      {0, 2, 1, 2100},        // an older driver: major 2, minor 1
      {0, 2, 2, 2200},
      {0, 0, 0, 0},
      {0, 255, 255, 18356},  // (2550 + 255) x 100 = 280500, kept to 16 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdapterVersionFromReply(c.parameter, c.byte18, c.byte19), c.version)
        << c.parameter << " " << int(c.byte18) << " " << int(c.byte19);
  }
}

}  // namespace
}  // namespace nimbrova
