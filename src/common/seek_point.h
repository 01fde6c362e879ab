// A seek point of a compressed audio file: where an audio frame starts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrova {

#pragma pack(push, 1)
struct SeekPoint {
  std::uint32_t firstSample;  // 0x0: first sample per channel of the frame
  std::uint32_t byteOffset;   // 0x4: the frame's offset in its file
};
#pragma pack(pop)
static_assert(sizeof(SeekPoint) == 8);
static_assert(offsetof(SeekPoint, firstSample) == 0);
static_assert(offsetof(SeekPoint, byteOffset) == 4);

}  // namespace nimbrova
