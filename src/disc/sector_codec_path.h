// Which implementation the sector codec runs. Every path gives the same bytes; they differ
// in the instructions they need. The codec starts on the fastest path this processor runs;
// the tests and the benchmark switch paths to hold each one against the others.
#pragma once

#include <cstdint>

namespace nimbrova {

enum class SectorCodecPath : std::uint8_t {
  kPortable,  // plain C++: slicing-by-16 EDC, P and Q parity eight bytes at a time in a 64-bit word
  kSsse3,     // PCLMULQDQ EDC, P and Q parity 16 bytes at a time (SSSE3)
  kAvx2,      // PCLMULQDQ EDC, P and Q parity 32 bytes at a time (AVX2)
};

// True when this build has `path` and this processor runs it. kPortable always is.
bool SectorCodecPathAvailable(SectorCodecPath path);

// The path the codec takes now.
SectorCodecPath ActiveSectorCodecPath();

// Makes the codec take `path` from now on, in every thread; false, and nothing changes, when
// the path is not available.
bool UseSectorCodecPath(SectorCodecPath path);

}  // namespace nimbrova
