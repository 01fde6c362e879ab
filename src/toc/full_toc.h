// The full TOC block: the answer of MMC READ TOC/PMA/ATIP format 0010b, as a mount hands
// it to the adapter and the adapter answers it. A 4-byte header (u16 big-endian length of
// what follows the field, first and last session number) and 11-byte descriptors, one
// per Q sub-channel entry of the lead-in (Red Book / ECMA-130 22.3.3). Every loader that
// describes a disc with tracks, and the disc core, build and read it here.
#pragma once

#include "common/msf.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nimbrova {

inline constexpr std::size_t kTocHeaderBytes = 4;

#pragma pack(push, 1)
struct TocDescriptor {
  std::uint8_t session;     // 0x0: session number, from 1
  std::uint8_t adrControl;  // 0x1: ADR in the high nibble, control in the low one
  std::uint8_t tno;         // 0x2: 0 in the lead-in
  std::uint8_t point;       // 0x3: a track number, or A0-A2, B0, C0
  std::uint8_t minute;      // 0x4: ATIME; B0: the start of the next program area
  std::uint8_t second;      // 0x5
  std::uint8_t frame;       // 0x6
  std::uint8_t zero;        // 0x7: B0: the number of mode-5 pointers
  std::uint8_t pMinute;     // 0x8: PMIN: a track's start; A0: first track; A1: last track
  std::uint8_t pSecond;     // 0x9: A0: the disc type
  std::uint8_t pFrame;      // 0xA
};
#pragma pack(pop)
static_assert(sizeof(TocDescriptor) == 11);
static_assert(offsetof(TocDescriptor, adrControl) == 1);
static_assert(offsetof(TocDescriptor, point) == 3);
static_assert(offsetof(TocDescriptor, minute) == 4);
static_assert(offsetof(TocDescriptor, zero) == 7);
static_assert(offsetof(TocDescriptor, pMinute) == 8);
static_assert(offsetof(TocDescriptor, pFrame) == 10);
inline constexpr std::size_t kTocDescriptorBytes = sizeof(TocDescriptor);

// ADR/control bytes: ADR 1 for track and A0-A2 points, ADR 5 for B0 and C0 of a
// multi-session disc; control 4 marks a data track.
inline constexpr std::uint8_t kAdrControlAudioPoint = 0x10;
inline constexpr std::uint8_t kAdrControlDataPoint = 0x14;
inline constexpr std::uint8_t kAdrControlMultiSession = 0x50;

inline constexpr std::uint8_t kPointFirstTrack = 0xA0;
inline constexpr std::uint8_t kPointLastTrack = 0xA1;
inline constexpr std::uint8_t kPointLeadOut = 0xA2;
inline constexpr std::uint8_t kPointNextProgramArea = 0xB0;
inline constexpr std::uint8_t kPointFirstLeadIn = 0xC0;

// Disc type in PSEC of A0: 0x00 CD-DA or CD-ROM, 0x10 CD-I, 0x20 CD-ROM XA.
inline constexpr std::uint8_t kDiscTypeCdRom = 0x00;
inline constexpr std::uint8_t kDiscTypeCdi = 0x10;
inline constexpr std::uint8_t kDiscTypeXa = 0x20;

constexpr TocDescriptor MakeTocDescriptor(std::uint8_t session, std::uint8_t adrControl, std::uint8_t point) {
  TocDescriptor d{};
  d.session = session;
  d.adrControl = adrControl;
  d.point = point;
  return d;
}

// PMIN/PSEC/PFRAME: where a track starts, where the lead-out starts (A2).
inline void SetPointTime(TocDescriptor* d, const Msf& msf) {
  d->pMinute = msf.minute;
  d->pSecond = msf.second;
  d->pFrame = msf.frame;
}

// MIN/SEC/FRAME: B0's next program area.
inline void SetAbsoluteTime(TocDescriptor* d, const Msf& msf) {
  d->minute = msf.minute;
  d->second = msf.second;
  d->frame = msf.frame;
}

// The whole block: header (first session 1) and the descriptors in the order given.
// Empty when the block would not fit its 16-bit length field.
std::vector<std::uint8_t> WriteFullToc(std::uint8_t lastSession, std::span<const TocDescriptor> descriptors);

// Reads a block back: false unless its length field covers exactly the header's last two
// bytes and whole descriptors, all inside block.
bool ReadFullToc(std::span<const std::uint8_t> block, std::uint8_t* firstSession, std::uint8_t* lastSession,
                 std::vector<TocDescriptor>* descriptors);

}  // namespace nimbrova
