// Byte-order helpers: the only place that knows how multi-byte values are laid out.
// They work on bytes, so they give the same answer on any host and never cast a byte
// pointer to a wider type.
#pragma once

#include <cstdint>

namespace nimbrova {

// The caller must supply at least as many readable bytes as the width names, and every store needs
// as many writable ones; nothing is bounds-checked.
constexpr std::uint16_t LoadLE16(const std::uint8_t* p) {
  // Both bytes fit easily in int after promotion, and the cast keeps the low 16 bits: 0x01 0x23
  // give 0x2301.
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t LoadLE24(const std::uint8_t* p) {
  // Each byte is widened to uint32_t before shifting, so a byte with its top bit set never goes
  // through a signed int shift; exactly three bytes are read.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}
constexpr std::uint32_t LoadLE32(const std::uint8_t* p) {
  return LoadLE24(p) | (std::uint32_t{p[3]} << 24);
}
constexpr std::uint64_t LoadLE64(const std::uint8_t* p) {
  // Bytes 0..3 form the low word and bytes 4..7 the high word, widened before the shift by 32,
  // which on a uint32_t would be undefined.
  return std::uint64_t{LoadLE32(p)} | (std::uint64_t{LoadLE32(p + 4)} << 32);
}
constexpr std::uint16_t LoadBE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
constexpr std::uint32_t LoadBE24(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}
constexpr std::uint32_t LoadBE32(const std::uint8_t* p) {
  // Byte 0 supplies the top eight bits and LoadBE24 of p + 1 the remaining 24.
  return (std::uint32_t{p[0]} << 24) | LoadBE24(p + 1);
}
constexpr std::uint64_t LoadBE64(const std::uint8_t* p) {
  return (std::uint64_t{LoadBE32(p)} << 32) | std::uint64_t{LoadBE32(p + 4)};
}

constexpr void StoreLE16(std::uint8_t* p, std::uint16_t v) {
  // The cast to uint8_t keeps only the low eight bits of each shifted value.
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void StoreLE24(std::uint8_t* p, std::uint32_t v) {
  // Only bits 0..23 of v are written; the top byte of 0xFFA1B2C3 is dropped.
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
}
constexpr void StoreLE32(std::uint8_t* p, std::uint32_t v) {
  StoreLE24(p, v);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
constexpr void StoreLE64(std::uint8_t* p, std::uint64_t v) {
  StoreLE32(p, static_cast<std::uint32_t>(v));
  StoreLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
constexpr void StoreBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
constexpr void StoreBE24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}
constexpr void StoreBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  // StoreBE24 writes only the low 24 bits of v to bytes 1..3, so the byte already stored at p[0]
  // stays intact.
  StoreBE24(p + 1, v);
}
constexpr void StoreBE64(std::uint8_t* p, std::uint64_t v) {
  // The high word goes to bytes 0..3, the low word to bytes 4..7.
  StoreBE32(p, static_cast<std::uint32_t>(v >> 32));
  StoreBE32(p + 4, static_cast<std::uint32_t>(v));
}

}  // namespace nimbrova
