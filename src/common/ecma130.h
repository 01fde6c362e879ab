// Sector sizes and the offsets inside a CD sector (ECMA-130, "Data interchange on
// read-only 120 mm optical data disks"), named once for every loader and the disc core.
//
// A raw sector is 2352 bytes. Its layout by mode (ECMA-130 14):
//   mode 1:        sync 12 | header 4 | user data 2048 | EDC 4 | zero 8 | ECC P 172, Q 104
//   mode 2 form 1: sync 12 | header 4 | subheader 8 | user data 2048 | EDC 4 | ECC 276
//   mode 2 form 2: sync 12 | header 4 | subheader 8 | user data 2324 | EDC 4
//   mode 2 formless: sync 12 | header 4 | user data 2336
// An audio sector is 2352 bytes of PCM (588 stereo 16-bit samples).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrova::ecma130 {

inline constexpr std::uint32_t kRawSectorBytes = 2352;        // a whole sector, also audio
inline constexpr std::uint32_t kUserDataBytes = 2048;         // mode 1, mode 2 form 1
inline constexpr std::uint32_t kMode2FormlessBytes = 2336;    // mode 2 formless: all after the header
inline constexpr std::uint32_t kMode2Form2DataBytes = 2324;   // mode 2 form 2 user data
inline constexpr std::uint32_t kRawWithSubchannelBytes = 2448;  // raw sector and 96 subchannel bytes
inline constexpr std::uint32_t kSubchannelBytes = 96;
inline constexpr std::uint32_t kSamplesPerSector = 588;       // stereo 16-bit frames of an audio sector

// ECMA-130 14.2: the 12-byte sync field that opens a data sector.
inline constexpr std::uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
inline constexpr std::size_t kSyncBytes = 12;
// ECMA-130 14.3: the header: minute, second, frame (BCD) and the mode byte.
inline constexpr std::size_t kHeaderOffset = 12;
inline constexpr std::size_t kHeaderBytes = 4;
inline constexpr std::size_t kModeByteOffset = 15;
// ECMA-130 14.6: the mode-2 subheader (file, channel, submode, coding; twice). Bit 5 of
// the submode byte marks form 2.
inline constexpr std::size_t kSubheaderOffset = 16;
inline constexpr std::size_t kSubheaderBytes = 8;
inline constexpr std::size_t kSubmodeByteOffset = 18;
inline constexpr std::uint8_t kSubmodeForm2 = 0x20;
// Where the user data begins in a raw sector.
inline constexpr std::size_t kMode1DataOffset = 16;
inline constexpr std::size_t kMode2DataOffset = 24;
// Where the EDC, the zero field of mode 1 and the P and Q parity (ECMA-130 annex A) lie.
// The parity covers bytes 12..2247 (header to P parity) as 1118 16-bit words.
inline constexpr std::size_t kMode1EdcOffset = 2064;
inline constexpr std::size_t kMode1ZeroOffset = 2068;
inline constexpr std::size_t kMode1ZeroBytes = 8;
inline constexpr std::size_t kMode2Form1EdcOffset = 2072;
inline constexpr std::size_t kMode2Form2EdcOffset = 2348;
inline constexpr std::size_t kEdcBytes = 4;
inline constexpr std::size_t kParityPOffset = 2076;
inline constexpr std::size_t kParityPBytes = 172;
inline constexpr std::size_t kParityQOffset = 2248;
inline constexpr std::size_t kParityQBytes = 104;

}  // namespace nimbrova::ecma130
