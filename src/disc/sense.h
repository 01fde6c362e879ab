// What a drive says when a command fails: the sense key and the additional sense code and
// qualifier of SPC (fixed-format sense data, bytes 2, 12 and 13), as MMC drives give them
// for the reads the disc core answers.
#pragma once

#include <cstdint>

namespace nimbrova {

struct Sense {
  std::uint8_t key = 0;   // 0: no sense, the command succeeded
  std::uint8_t asc = 0;   // additional sense code
  std::uint8_t ascq = 0;  // its qualifier
  constexpr bool ok() const { return key == 0; }
  friend constexpr bool operator==(const Sense&, const Sense&) = default;
};

inline constexpr Sense kSenseOk{};
// ILLEGAL REQUEST (5): LOGICAL BLOCK ADDRESS OUT OF RANGE (21/00): past the disc.
inline constexpr Sense kSenseAddressOutOfRange{0x05, 0x21, 0x00};
// ILLEGAL REQUEST: ILLEGAL MODE FOR THIS TRACK (64/00): READ(10) of an audio sector or of
// a sector without 2048 user bytes, READ CD of a DVD or BD.
inline constexpr Sense kSenseIllegalModeForTrack{0x05, 0x64, 0x00};
// ILLEGAL REQUEST: INVALID FIELD IN CDB (24/00): a TOC format or number the disc has not.
inline constexpr Sense kSenseInvalidField{0x05, 0x24, 0x00};
// MEDIUM ERROR (3): UNRECOVERED READ ERROR (11/00): the stored bytes cannot be read (a
// file that shrank under the mounted disc, an image kind this build cannot read).
inline constexpr Sense kSenseUnrecoveredReadError{0x03, 0x11, 0x00};

}  // namespace nimbrova
