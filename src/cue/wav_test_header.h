// A WAV header for the tests of the audio source and the cue loader.
#pragma once

#include "common/bytes.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace nimbrova::testing_files {

// A canonical WAV header: RIFF, a 16-byte PCM "fmt " chunk, the "data" chunk header.
inline std::vector<std::uint8_t> WavHeader(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
                                           std::uint32_t dataBytes) {
  std::vector<std::uint8_t> h(44, 0);
  std::memcpy(h.data(), "RIFF", 4);
  StoreLE32(h.data() + 4, 36 + dataBytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  StoreLE32(h.data() + 16, 16);
  StoreLE16(h.data() + 20, 1);
  StoreLE16(h.data() + 22, static_cast<std::uint16_t>(channels));
  StoreLE32(h.data() + 24, rate);
  StoreLE32(h.data() + 28, rate * channels * bits / 8);
  StoreLE16(h.data() + 32, static_cast<std::uint16_t>(channels * bits / 8));
  StoreLE16(h.data() + 34, static_cast<std::uint16_t>(bits));
  std::memcpy(h.data() + 36, "data", 4);
  StoreLE32(h.data() + 40, dataBytes);
  return h;
}

}  // namespace nimbrova::testing_files
