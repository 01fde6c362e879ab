// The cue sheet parser: reads the text of a cue sheet line by line into a CueSheet.
//
// The grammar is the common cue-sheet grammar reduced to what a mount needs: upper-case
// keywords matched exactly, one or more data files, only INDEX 01 used, and two REM
// extensions (LEAD-OUT and SESSION) that carry multi-session layouts. The parser reads
// bytes through a CueByteStream and opens no file; it stores the bytes it finds (no
// character set conversion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nimbrova {

// The second word of a FILE line.
enum CueFileType : std::int32_t {
  kCueFileNone = 0,  // the sheet has no FILE line
  kCueFileBinary = 1,
  kCueFileMotorola = 2,
  kCueFileAiff = 3,
  kCueFileWave = 4,
  kCueFileMp3 = 5,
};

// The second word of a TRACK line; a word not listed gives kCueModeOther (not an error).
enum CueTrackMode : std::int32_t {
  kCueModeOther = 0,
  kCueModeAudio = 1,
  kCueModeCdg = 2,
  kCueModeMode1_2048 = 3,
  kCueModeMode1_2352 = 4,
  kCueModeMode2_2336 = 5,
  kCueModeMode2_2352 = 6,
  kCueModeCdi_2336 = 7,
  kCueModeCdi_2352 = 8,
};

// Text fields hold NUL-terminated bytes; the longest text accepted is one byte less than
// the field (two less for the 256-byte fields).
inline constexpr std::size_t kCueFileNameBytes = 260;
inline constexpr std::size_t kCueCatalogBytes = 14;
inline constexpr std::size_t kCueIsrcBytes = 13;
inline constexpr std::size_t kCueTextBytes = 256;

// A disc has at most 99 tracks (Red Book); the TOC's POINT byte and the CD-TEXT track
// byte cannot name more, so a sheet with a 100th TRACK line is refused.
inline constexpr std::size_t kCueMaxTracks = 99;
// Session numbers a TOC descriptor can carry for a disc of at most 99 tracks.
inline constexpr std::int32_t kCueMaxSession = 99;

struct CueTrack {
  std::int32_t mode;     // CueTrackMode
  std::int32_t pregap;   // PREGAP in frames, 0 if none
  std::int32_t index1;   // INDEX 01 in frames from the start of the file, 0 if none
  bool hasIndex1;        // an INDEX 01 line placed the track
  std::int32_t leadOut;  // REM LEAD-OUT in frames, 0 if none
  std::int32_t session;  // session number current at the TRACK line, from 1
  std::int32_t file;     // index in CueSheet::files of the file its INDEX 01 lies in (without
                         // INDEX 01: of the file current at its TRACK line); -1 for none
  char isrc[kCueIsrcBytes];
  char title[kCueTextBytes];
  char performer[kCueTextBytes];
  char composer[kCueTextBytes];
};

// A file the disc's sectors lie in.
struct CueFile {
  std::int32_t type;  // CueFileType
  char name[kCueFileNameBytes];
  // The track current at the first TRACK or INDEX line that follows the FILE line, whose
  // mode says how the file stores its sectors: an index in CueSheet::tracks.
  std::int32_t firstTrack;
};

struct CueSheet {
  std::int32_t fileType;  // CueFileType of the file the tracks lie in (see fileName)
  char fileName[kCueFileNameBytes];
  char catalog[kCueCatalogBytes];
  char title[kCueTextBytes];
  char performer[kCueTextBytes];
  char composer[kCueTextBytes];
  // fileName: the last file a TRACK or INDEX line follows (a FILE line that neither
  // follows names no file of the disc), or, in a sheet without tracks, the last FILE line.
  std::vector<CueTrack> tracks;  // one per TRACK line, in sheet order
  std::vector<CueFile> files;    // the files a TRACK or INDEX line follows, in sheet order

  // Whether the disc lies in more than one file (names compared as the file system
  // compares them: the same file named twice in a row is one file). Track times are then
  // positions in their own files: see files and CueTrack::file.
  bool multipleFiles() const { return files.size() > 1; }
};

// Where the parser gets its bytes: read up to length bytes, report how many were read.
// A false result or 0 bytes read ends the stream.
struct CueByteStream {
  void* context = nullptr;
  bool (*read)(void* context, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) = nullptr;
};

// Why a sheet was refused. Whatever the reason, the user is shown the failing line (the
// loader hands lineError on); the reason itself is kept for tests and diagnostics.
enum class CueParseError {
  kNone = 0,
  kMissingArgument,    // a FILE, TRACK, PREGAP or INDEX line lacks a token
  kCatalogTooLong,     // CATALOG over 13 bytes
  kFileNameTooLong,    // FILE name over 259 bytes
  kUnknownFileType,    // FILE type word not in CueFileType
  kTooManyTracks,      // a 100th TRACK line
  kTextTooLong,        // TITLE, PERFORMER or COMPOSER of 255 bytes or more
  kIsrcTooLong,        // ISRC over 12 bytes
  kSessionOutOfRange,  // REM SESSION going back, or past 99
};

struct CueParseFailure {
  CueParseError reason = CueParseError::kNone;
  int lineNumber = 0;        // the failing line, from 1; 0 when the sheet was read
  std::u16string lineError;  // FormatCueLineError of the failing line; empty when the sheet was read
};

// "Error to parse .cue, line %d: %S" with the line number and the line's text up to the
// end of its keyword.
std::u16string FormatCueLineError(int lineNumber, const char* lineText);

// Reads the stream to its end into sheet (zero-filled by the caller). True when the end
// is reached (a read error counts as the end); false at the first failing line, with the
// reason and the line's error text in *failure when it is given: a missing token, a text
// over its limit, a FILE type not in CueFileType, a 100th track or a session number out
// of order or range. The parser shows nothing; the caller shows the text.
bool ParseCueSheet(CueSheet* sheet, const CueByteStream& stream, CueParseFailure* failure = nullptr);
bool ParseCueSheet(CueSheet* sheet, std::span<const std::uint8_t> bytes, CueParseFailure* failure = nullptr);

// The next blank-separated or double-quoted token of text, or nullptr. The byte that ends
// it is overwritten with a NUL; *next is where the scan continues.
char* NextToken(char* text, char** next);
// The rest of the line as one token: a quoted text runs to the last quote of the line
// (inner quotes stay), an unquoted one loses its trailing blanks. nullptr when empty or
// when the closing quote is missing.
char* RestOfLineToken(char* text);
// "mm:ss:ff" as sscanf's "%02d:%02d:%02d" reads it (fields not matched count as 0), in
// frames: (mm * 60 + ss) * 75 + ff. No range check.
std::int32_t ParseCueTime(const char* text);

}  // namespace nimbrova
