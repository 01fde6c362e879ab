// The sector codec: everything of a raw CD sector that is computed rather than stored
// (ECMA-130): the sync field and header, the EDC, the P and Q parity of the
// Reed-Solomon product code (RSPC, annex A), the scrambler (annex B), and the Q sub-channel
// in mode 1 with its interleaving into the 96 raw P-W bytes.
//
// Every function works on caller-owned buffers: `sector` is always 2352 bytes
// (ecma130::kRawSectorBytes). All of them give the same bytes on every processor; the
// fast paths they take where the processor allows are described in docs/disc.md and can be
// chosen through sector_codec_path.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrova {

// Writes bytes 0..15: the sync field 00 FF x10 00, the header's minute, second and frame of
// lba + 150 in BCD (lead-in addresses below -150 count back from 100:00:00), and `mode`.
void WriteSyncAndHeader(std::uint8_t* sector, std::int32_t lba, std::uint8_t mode);

// The EDC of `length` bytes: CRC-32 over x^32+x^31+x^16+x^15+x^4+x^3+x+1, bits taken least
// significant first, initial value 0, no final inversion. A sector stores it
// little-endian. 0 for an empty range.
std::uint32_t ComputeEdc(const std::uint8_t* data, std::size_t length);

// A mode-1 sector from its 2048 user bytes (16..2063, left in place): sync and header
// (mode 1), the EDC of bytes 0..2063 at 2064, eight zero bytes at 2068, P parity (172 bytes)
// at 2076 and Q parity (104 bytes) at 2248.
void EncodeMode1Sector(std::uint8_t* sector, std::int32_t lba);

// A mode-2 form-1 sector from its subheader (16..23) and 2048 user bytes (24..2071), left
// in place: sync and header (mode 2), the EDC of bytes 16..2071 at 2072, and P and Q parity
// at 2076 and 2248, computed as if the four header bytes were zero.
void EncodeMode2Form1Sector(std::uint8_t* sector, std::int32_t lba);

// A mode-2 form-2 sector from its subheader (16..23) and 2324 data bytes (24..2347), left
// in place: sync and header (mode 2) and the EDC of bytes 16..2347 at 2348. Form 2 has no
// parity.
void EncodeMode2Form2Sector(std::uint8_t* sector, std::int32_t lba);

// True when a mode-1 sector's EDC and its P and Q parity match its bytes; between them
// they cover every byte of the sector.
bool CheckMode1Sector(const std::uint8_t* sector);

// True when a mode-2 form-1 sector's EDC and its P and Q parity match its bytes. Neither
// covers the sync field or the header (the parity takes it as zero, as
// EncodeMode2Form1Sector does).
bool CheckMode2Form1Sector(const std::uint8_t* sector);

// Writes the 12 bytes of a mode-1 (position) Q sub-channel frame: control << 4 | ADR 1, the
// track and index in BCD, the time within the track (|relativeSectors|, so it counts down
// in a pregap, where relativeSectors is negative), a zero byte, the absolute time of lba
// (lba + 150) in BCD, and the CRC-16 (x^16+x^12+x^5+1, initial 0, inverted) of the first 10
// bytes, big-endian. BCD values keep their two lowest decimal digits.
void WriteSubchannelQ(std::uint8_t* q12, std::uint8_t control, std::uint8_t track, std::uint8_t index,
                      std::int32_t relativeSectors, std::int32_t lba);

// Writes the 96 raw sub-channel bytes of one sector: byte i carries bit i of each channel,
// P in bit 7 (all set when `p`), Q in bit 6 (bit i of q12, most significant bit of each
// byte first), R to W (bits 5..0) zero.
void InterleaveSubchannel(const std::uint8_t* q12, bool p, std::uint8_t* raw96);

// The 96 raw sub-channel bytes of one sector from the channels stored one after another
// (12 bytes of P, then Q, then R to W, each most significant bit first), as CloneCD
// .sub files hold them: byte i of the answer carries bit i of each channel, P in bit 7
// down to W in bit 0.
void InterleaveLinearSubchannel(const std::uint8_t* linear96, std::uint8_t* raw96);

// XORs bytes 12..2351 with the scrambler's sequence (a 15-bit shift register over
// x^15+x+1, preset to 1, least significant bit first: 01 80 00 60 00 28 ...). Scrambling
// twice gives the sector back, so the same call descrambles.
void ScrambleSector(std::uint8_t* sector);

}  // namespace nimbrova
