#include "common/msf.h"

namespace nimbrova {

namespace {
// An MSF field is one byte (MMC READ TOC, TIME bit set), so the largest time is
// 255:59:74; positions outside 0..that are clamped instead of wrapping.
constexpr std::int64_t kLargestAddress = 255 * 4500 + 59 * 75 + 74;
}  // namespace

Msf LbaToMsf(std::int32_t lba) {
  std::int64_t b = std::int64_t{lba} + kLeadInOffset;
  // Lead-in addresses below -150 are counted back from 100:00:00.
  if (lba < -kLeadInOffset) b = std::int64_t{lba} + 450150;
  if (b < 0) b = 0;
  if (b > kLargestAddress) b = kLargestAddress;
  Msf msf;
  msf.minute = static_cast<std::uint8_t>(b / 4500);
  msf.second = static_cast<std::uint8_t>((b / kFramesPerSecond) % 60);
  msf.frame = static_cast<std::uint8_t>(b % kFramesPerSecond);
  return msf;
}

}  // namespace nimbrova
