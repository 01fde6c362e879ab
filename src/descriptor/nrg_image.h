// NRG images: one file holding the disc's sectors first and, behind them, a list of
// tagged big-endian chunks (cue points, track layouts, sessions, media type, CD-TEXT)
// that a footer in the last 12 bytes points to. The loader reads the chunk list into an
// NrgSummary and describes the disc from it: a full TOC, the CD-TEXT block and the
// extents that place each track's sectors in the same file. It reads no sector data.
// docs/formats/nrg.md describes the chunks and what the loader refuses.
#pragma once

#include "platform/file.h"
#include "protocol/protocol.h"

#include <cstdint>
#include <span>
#include <vector>

namespace nimbrova {

// A cue point kept from a CUES or CUEX chunk: the session's lead-in (track 0), a track's
// index 1, or the session's lead-out (track 0xAA).
struct NrgCuePoint {
  std::uint8_t adrControl;  // CONTROL in the high nibble, ADR in the low one
  std::uint8_t track;       // BCD; 0 lead-in, 0xAA lead-out
  std::uint8_t index;
  std::uint8_t spare;
  std::int32_t lba;
};

// The kept cue points of one session, in file order; trackCount = points - 2.
struct NrgSessionCues {
  std::uint32_t trackCount = 0;
  std::vector<NrgCuePoint> points;
};

// One track layout entry of a DAOI or DAOX chunk (or of a track-at-once ETNF/ETN2 list).
struct NrgTrack {
  std::uint8_t session;  // the ordinal of its DAO chunk
  std::uint8_t mode;     // DAO track mode
  std::uint16_t bytesPerSector;
  std::uint64_t index1Offset;  // file offset of the track's first sector
  std::uint64_t endOffset;     // file offset of the end of the track
};

// A track of a track-at-once image (ETNF or ETN2 entry).
struct NrgTaoTrack {
  std::uint64_t fileOffset;
  std::uint64_t length;
  std::uint32_t mode;
  std::uint32_t lba;  // counted without the gaps between tracks
};

struct NrgSummary {
  bool oldFooter = false;         // "NERO": the format before MTYP existed, CDs only
  std::uint64_t dataEnd = 0;      // where the chunk list begins: sector data lie before it
  bool hasMediaType = false;      // an MTYP chunk was read
  std::uint32_t mediaTypeBits = 0;
  std::uint32_t leadOut = 0;      // the largest lead-out LBA of the cue lists, 0 if none
  std::uint32_t sessionCount = 0; // SINF chunks
  std::uint32_t daoChunks = 0;
  bool hasCues = false;           // a CUES chunk (MSF positions: a CD)
  std::vector<NrgTrack> tracks;
  std::vector<NrgSessionCues> sessions;
  std::vector<NrgTaoTrack> taoTracks;
  bool hasCdText = false;
  std::vector<std::uint8_t> cdText;  // the whole CD-TEXT block (header and packs)
};

// The most bytes of chunk list read into memory: far more than 99 tracks, 99 sessions
// and a full CD-TEXT block take.
inline constexpr std::uint64_t kMaxNrgChunkListBytes = 1u << 20;

// Parses a chunk list (the bytes from its offset up to the footer) into summary. False
// with errorText (kErrorTextUnits units) explaining; an empty text means the generic
// "Failed to parse file".
bool ParseNrgChunks(std::span<const std::uint8_t> chunkList, NrgSummary* summary, char16_t* errorText);

// Reads the footer and the chunk list of an open NRG file and parses it. False with
// errorText as for ParseNrgChunks.
bool ReadNrgChunks(os::Handle file, NrgSummary* summary, char16_t* errorText);

// Cue points and track layouts of a track-at-once image (ETNF/ETN2, no cue lists): one
// session, each track 150 sectors after the one before it. False with errorText for a
// track of a mode it cannot place.
bool DescribeNrgTaoTracks(NrgSummary* summary, char16_t* errorText);

// False with errorText when the chunks disagree or point outside the sector data: the
// session, cue list and track layout counts, the cue points of each session against its
// track layouts, ordered track positions, sector sizes, and every track inside the data.
bool CheckNrgSummary(const NrgSummary& summary, char16_t* errorText);

// mediaType from MTYP; without one (or with no known bits), a disc whose footer, cue
// format, tracks or CD-TEXT say CD is a CD, anything else a BD.
std::uint8_t NrgMediaType(const NrgSummary& summary);

// sectorMode of a DAO track mode.
std::uint8_t NrgSectorMode(std::uint8_t trackMode);

// The extents of a checked summary: one per run of tracks stored back to back alike, and
// the unstored gaps between runs.
std::vector<Extent> LayOutNrgExtents(const NrgSummary& summary);

// The full TOC block (heap block), or null.
std::uint8_t* BuildNrgToc(const NrgSummary& summary);

// The ExtentTable block (heap block), or null when the disc needs none: one run that is
// exactly what a disc without extents is read as.
std::uint8_t* BuildNrgExtents(const NrgSummary& summary);

// The loader contract of loader/loader.h: 0, 6 for a refused image, or FormatOpenError's
// result when the file cannot be opened.
int LoadNrgImage(MountInfo* info, const char16_t* path, char16_t* errorText);

}  // namespace nimbrova
