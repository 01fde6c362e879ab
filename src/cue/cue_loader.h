// The image loader for cue sheets: parses the sheet, opens the one file its FILE line
// names (or a file with the sheet's own name when that one is missing), and describes the
// disc: extents and a full TOC for a BINARY data file, the audio source, a full TOC and
// CD-TEXT for a WAVE file. A sheet whose disc lies in several files (one per track, as
// rippers and game dumps write them) opens every file and describes a disc of
// kImageKindMultiFile: the files laid end to end, each extent in its own file.
#pragma once

#include "protocol/protocol.h"
#include "cue/cue_sheet.h"

#include <cstdint>
#include <vector>

namespace nimbrova {

// The loader contract of image/loader.h: fills info from the sheet at path (a full path)
// and returns a loader result; on failure errorText explains and info holds nothing.
int LoadCueSheet(MountInfo* info, const char16_t* path, char16_t* errorText);

struct TrackLayout {
  std::uint8_t sectorMode;  // SectorMode
  std::uint8_t rawParts;    // kRawPart* bits
  std::uint32_t bytesPerSector;
  bool probeMode2;  // the form is read from the first sector's subheader
};
TrackLayout LayoutOfMode(std::int32_t cueTrackMode);

// sectorMode of a mode-2 track from the first 32 bytes of its first raw sector: the mode
// byte (15) and the submode byte (18) of the subheader, whose bit 5 marks form 2.
std::uint8_t ProbeMode2Sector(const std::uint8_t* first32);

// The extents of a data sheet over a data file of fileBytes bytes: one per track, the
// PREGAP sectors between them, so that every file sector lies once, at the address the
// TOC gives it. False (with the 1-based number of the offending track) for a track
// without INDEX 01, one that starts before the one before it ends, whose INDEX 01 lies
// outside its extent (past the file, or after the next track), or that ends beyond
// 32-bit sector numbers. The mode-2 probe is the caller's.
bool LayOutExtents(const CueSheet& sheet, std::uint64_t fileBytes, std::vector<Extent>* extents,
                   int* badTrack);

// A file of a sheet whose disc lies in several files: how it stores its sectors (every
// sector of a WAVE file is audio) and how many whole sectors it holds.
struct SheetFile {
  TrackLayout layout;
  std::uint64_t sectors = 0;
  bool audio = false;
};

// How file (an index in sheet.files) stores its sectors: audio for a WAVE file, else the
// mode of the track current at the file's first TRACK or INDEX line.
TrackLayout LayoutOfFile(const CueSheet& sheet, std::size_t file);

// The extents of a sheet whose disc lies in the files, laid end to end in sheet order:
// each track runs from its INDEX 01 in its file to the next track's INDEX 01, split where
// a file ends, with the PREGAP sectors so far before it (the first track from the first
// file's first sector, as in a one-file sheet). Each extent names its file in
// Extent::source and counts fileOffset in that file's stream (bytes of a BINARY file, PCM
// bytes of an audio file). joined receives the sheet with every track's INDEX 01 (and REM
// LEAD-OUT) as a position on the joined files, and the tracks of WAVE files made audio,
// for the TOC and CD-TEXT builders. False (with the 1-based number of the offending track)
// for a track without INDEX 01 or file, whose INDEX 01 lies outside its file or not after
// the one before, or that ends beyond 32-bit sector numbers.
bool LayOutFileExtents(const CueSheet& sheet, const std::vector<SheetFile>& files, std::vector<Extent>* extents,
                       CueSheet* joined, int* badTrack);

// The tracks of an audio sheet over an audio file of sectorCount sectors: each needs an
// INDEX 01 after the one before it and inside the file. False with the 1-based number of
// the first track that breaks this.
bool CheckAudioTracks(const CueSheet& sheet, std::uint32_t sectorCount, int* badTrack);

}  // namespace nimbrova
