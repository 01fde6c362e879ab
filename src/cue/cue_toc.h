// The full TOC and CD-TEXT blocks of a cue sheet, as the adapter answers READ TOC/PMA/ATIP
// with them (MMC formats 0010b and 0101b), written by toc/. Each block is one heap block
// (os::HeapAlloc) of exactly the size its length field gives plus 2; its owner frees it
// with os::HeapFree. A null result means no memory (or, for CD-TEXT, no block).
#pragma once

#include "cue/cue_sheet.h"
#include "toc/cd_text.h"
#include "toc/full_toc.h"

#include <cstddef>
#include <cstdint>

namespace nimbrova {

// One session, all tracks audio, placed at their INDEX 01 times in the one audio file;
// A2 (the lead-out) at discSectors.
std::uint8_t* BuildAudioToc(const CueSheet& sheet, std::uint32_t discSectors);

// Tracks of any mode in the sessions REM SESSION gives them, each at its INDEX 01 time
// plus the pregaps so far; B0 and C0 open every session after the first. The A0 to A2
// points carry the data control nibble, or with pointControlFromTracks that of the
// session's first track (A0) and last track (A1, A2), as a pressed disc has them.
std::uint8_t* BuildDataToc(const CueSheet& sheet, std::uint32_t leadOutSector, bool pointControlFromTracks = false);

// Titles, performers, composers, catalog and ISRCs of a WAVE sheet in block 0 (English,
// ISO 8859-1), closed by the three size-information packs. Null for any other file type.
// Texts that need more packs than one block can number lose the catalog and ISRCs, then
// the composers, and then have their longest texts cut (never below 11 bytes, nor inside
// a UTF-8 character) to the longest length that fits; null only when that still does not
// fit.
std::uint8_t* BuildCdText(const CueSheet& sheet);

}  // namespace nimbrova
