// What the end-to-end tests of disc descriptions build their images from: cue times, the
// raw mode-1 sectors of an ISO, the scrambling of a data sector, CD audio from sox, and a
// CloneCD control file from the points of a full TOC.
//
//   const std::string raw = Mode1Sectors(iso, 0);     // 2352 bytes a sector, EDC/ECC set
//   Scramble(raw.data());                             // the first sector, as stored scrambled
//   const std::string pcm = CdAudioTone(path, "3", "440");
//   Write("x.ccd", ControlFile(3, 1, {{1, 0xA0, 1, 4, 1}, ...}, "[TRACK 1]\nMODE=1\n"));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbrova::e2e {

inline constexpr std::size_t kRawSectorBytes = 2352;
inline constexpr std::size_t kSubchannelBytes = 96;

// "mm:ss:ff" of a sector count, for cue sheets.
std::string Msf(std::uint64_t sectors);

// The 2048-byte sectors of an ISO image as raw mode-1 sectors (sync, header of the sector's
// address, user data, EDC/ECC), the first at sector first.
std::string Mode1Sectors(const std::string& iso, std::uint32_t first);

// ECMA-130 annex B, written out bit by bit: a 15-bit register preset to 1, x^15 + x + 1,
// each output bit the register's lowest, over bytes 12..2351 of a 2352-byte data sector.
// Scrambling twice gives the sector back.
void Scramble(char* sector);

// Seconds of a sox sine tone as CD audio (16-bit little-endian stereo at 44.1 kHz) written
// to path, padded with zeros to whole sectors; empty when sox fails.
std::string CdAudioTone(const std::string& path, const std::string& seconds, const std::string& frequency);

// One [Entry n] of a CloneCD control file: a point of the full TOC with its PMIN/PSEC/PFRAME.
struct TocPoint {
  int session;
  int point;
  int adr;
  int control;
  std::uint32_t pValue;  // a sector number for track, A2 and B0 points, a raw PMIN for A0/A1, C0
  int zero = 0;
  // A sector number written as AMin/ASec/AFrame (B0: the next program area); -1: zeros.
  // An ADR-5 point without one takes pValue as a raw PMIN.
  std::int64_t aSector = -1;
  int pSecond = 0;  // PSEC beside a raw PMIN (A0: the disc type)
};

// A control file of the given version and session count, the points as its entries in
// order; disc is added to [Disc] as it stands, and may open further sections.
std::string ControlFile(int version, int sessions, const std::vector<TocPoint>& points, const std::string& disc = "");

}  // namespace nimbrova::e2e
