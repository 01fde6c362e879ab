// Disc positions: MSF times (75 frames a second) and sector numbers (LBA).
#pragma once

#include <cstdint>

namespace nimbrova {

struct Msf {
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t frame = 0;
  friend constexpr bool operator==(const Msf&, const Msf&) = default;
};

inline constexpr std::int32_t kFramesPerSecond = 75;
inline constexpr std::int32_t kLeadInOffset = 150;

// (MIN * 60 + SEC) * 75 + FRAME - 150.
constexpr std::int32_t MsfToLba(std::uint32_t minute, std::uint32_t second, std::uint32_t frame) {
  return static_cast<std::int32_t>((minute * 60 + second) * 75 + frame) - kLeadInOffset;
}
constexpr std::int32_t MsfToLba(const Msf& msf) { return MsfToLba(msf.minute, msf.second, msf.frame); }

// b = LBA + 150 (LBA + 450150 below -150, the lead-in area of the 100-minute wrap);
// MIN = b / 4500, SEC = (b / 75) mod 60, FRAME = b mod 75. Plain binary, not BCD.
Msf LbaToMsf(std::int32_t lba);

}  // namespace nimbrova
