// Checksums of the disc formats.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrova {

// CD-TEXT pack CRC: polynomial 0x1021, initial value 0, MSB first, no reflection; the
// caller inverts the result and stores it big-endian in bytes 16 and 17 of the pack.
// Check value of "123456789" (not inverted): 0x31C3; inverted: 0xCE3C.
std::uint16_t Crc16Ccitt(const std::uint8_t* data, std::size_t length);
// The CRC of a CD-TEXT pack as stored: Crc16Ccitt of its first 16 bytes, inverted.
std::uint16_t CdTextPackCrc(const std::uint8_t* pack16);

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection, no final xor.
// Check value of "123456789": 0x0376E6E7.
std::uint32_t Crc32Mpeg2(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0xFFFFFFFFu);

}  // namespace nimbrova
