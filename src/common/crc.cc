/*
 * Builds the CRC-16 and CRC-32 lookup tables at compile time and runs a table-driven, MSB-first
 * update over a byte buffer; CdTextPackCrc is Crc16Ccitt over 16 bytes, inverted.
 */
#include "common/crc.h"

#include <array>

namespace nimbrova {

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Entry i is the register after byte i, placed in the top bits, is shifted through eight steps
    // of the polynomial.
    std::uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr auto kCrc32Table = MakeCrc32Table();
static_assert(kCrc16Table[1] == 0x1021);
static_assert(kCrc32Table[1] == 0x04C11DB7u);

}  // namespace

std::uint16_t Crc16Ccitt(const std::uint8_t* data, std::size_t length) {
  std::uint16_t crc = 0;
  if (data == nullptr) return crc;
  for (std::size_t i = 0; i < length; ++i) {
    // The top byte of the register xored with the next data byte picks the entry: from 0 with byte
    // 0x01 the result is table[1], 0x1021.
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

std::uint16_t CdTextPackCrc(const std::uint8_t* pack16) {
  return static_cast<std::uint16_t>(~Crc16Ccitt(pack16, 16));
}

std::uint32_t Crc32Mpeg2(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  // Passing a previous result as crc continues across pieces; a null pointer returns crc
  // unchanged.
  if (data == nullptr) return crc;
  for (std::size_t i = 0; i < length; ++i) {
    crc = (crc << 8) ^ kCrc32Table[((crc >> 24) ^ data[i]) & 0xFF];
  }
  return crc;
}

}  // namespace nimbrova
