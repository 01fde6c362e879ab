// The full TOC and CD-TEXT blocks of a cue sheet, as the adapter answers READ TOC/PMA/ATIP
// with them (MMC formats 0010b and 0101b). Each block is one zero-filled heap block
// (os::HeapAlloc) of exactly the size its length field gives plus 2; its owner frees it
// with os::HeapFree. A null result means no memory (or, for CD-TEXT, no block).
#pragma once

#include "cue/cue_sheet.h"

#include <cstddef>
#include <cstdint>

namespace nimbrova {

inline constexpr std::size_t kTocHeaderBytes = 4;
inline constexpr std::size_t kTocDescriptorBytes = 11;
inline constexpr std::size_t kCdTextHeaderBytes = 4;
inline constexpr std::size_t kCdTextPackBytes = 18;
inline constexpr std::size_t kCdTextPackTextBytes = 12;
// The sequence number of a pack is one byte, so one CD-TEXT block holds at most 256 packs.
inline constexpr std::size_t kCdTextMaxPacks = 256;

// One session, all tracks audio, placed at their INDEX 01 times in the one audio file;
// A2 (the lead-out) at discSectors.
std::uint8_t* BuildAudioToc(const CueSheet& sheet, std::uint32_t discSectors);

// Tracks of any mode in the sessions REM SESSION gives them, each at its INDEX 01 time
// plus the pregaps so far; B0 and C0 open every session after the first.
std::uint8_t* BuildDataToc(const CueSheet& sheet, std::uint32_t leadOutSector);

// Titles, performers, composers, catalog and ISRCs of a WAVE sheet in block 0 (English,
// ISO 8859-1), closed by the three size-information packs. Null for any other file type,
// and for texts that would need more packs than one block can number.
std::uint8_t* BuildCdText(const CueSheet& sheet);

}  // namespace nimbrova
