#include "cue/cue_sheet.h"

#include "platform/file.h"
#include "platform/text.h"

#include <climits>
#include <cstring>

namespace nimbrova {

namespace {

// A physical line is read in pieces of at most this many bytes (fgets with a 512-byte
// buffer less the terminator and one spare byte); each piece counts as a line.
constexpr std::size_t kLinePieceBytes = 510;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char* SkipBlanks(char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// atoi: optional white space, an optional sign, decimal digits; saturated instead of
// overflowing.
std::int32_t DecimalValue(const char* p) {
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::int64_t value = 0;
  while (IsDigit(*p)) {
    value = value * 10 + (*p++ - '0');
    if (value > INT_MAX) value = std::int64_t{INT_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<std::int32_t>(value);
}

// Hands out the stream in pieces as fgets does: up to kLinePieceBytes bytes, or up to and
// including the next line feed.
class LineReader {
 public:
  explicit LineReader(const CueByteStream& stream) : stream_(stream) {}

  // Fills piece (kLinePieceBytes + 1 bytes, NUL-terminated); false when nothing was left.
  bool Next(char* piece, std::size_t* length) {
    std::size_t count = 0;
    while (count < kLinePieceBytes) {
      if (position_ == filled_ && !Refill()) break;
      const char c = static_cast<char>(buffer_[position_++]);
      piece[count++] = c;
      if (c == '\n') break;
    }
    piece[count] = '\0';
    *length = count;
    return count > 0;
  }

 private:
  bool Refill() {
    if (ended_ || stream_.read == nullptr) return false;
    std::uint32_t got = 0;
    if (!stream_.read(stream_.context, buffer_, sizeof(buffer_), &got) || got == 0) {
      ended_ = true;
      return false;
    }
    position_ = 0;
    filled_ = got > sizeof(buffer_) ? sizeof(buffer_) : got;
    return true;
  }

  const CueByteStream& stream_;
  std::uint8_t buffer_[4096];
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
};

struct MemoryStream {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

bool ReadMemory(void* context, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) {
  auto* memory = static_cast<MemoryStream*>(context);
  const std::size_t left = memory->bytes.size() - memory->position;
  const std::size_t count = left < length ? left : length;
  if (count > 0) std::memcpy(buffer, memory->bytes.data() + memory->position, count);
  memory->position += count;
  *bytesRead = static_cast<std::uint32_t>(count);
  return true;
}

// Copies text into a field of fieldBytes bytes when it is at most maxLength bytes long.
bool CopyLimited(char* field, std::size_t fieldBytes, std::size_t maxLength, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length > maxLength || length >= fieldBytes) return false;
  std::memcpy(field, text, length + 1);
  return true;
}

struct WordValue {
  const char* word;
  std::int32_t value;
};

constexpr WordValue kFileTypes[] = {
    {"BINARY", kCueFileBinary}, {"MOTOROLA", kCueFileMotorola}, {"AIFF", kCueFileAiff},
    {"WAVE", kCueFileWave},     {"MP3", kCueFileMp3},
};

constexpr WordValue kTrackModes[] = {
    {"AUDIO", kCueModeAudio},           {"CDG", kCueModeCdg},
    {"MODE1/2048", kCueModeMode1_2048}, {"MODE1/2352", kCueModeMode1_2352},
    {"MODE2/2336", kCueModeMode2_2336}, {"MODE2/2352", kCueModeMode2_2352},
    {"CDI/2336", kCueModeCdi_2336},     {"CDI/2352", kCueModeCdi_2352},
};

template <std::size_t N>
std::int32_t LookUp(const WordValue (&table)[N], const char* word, std::int32_t missing) {
  for (const WordValue& entry : table) {
    if (std::strcmp(entry.word, word) == 0) return entry.value;
  }
  return missing;
}

class Parser {
 public:
  explicit Parser(CueSheet* sheet) : sheet_(sheet) {}

  // The sheet's file once the tracks are read: the one of a FILE line with no TRACK after
  // it when no file holds a track (so a sheet without tracks still names its file).
  void Finish() {
    if (pendingType_ != kCueFileNone && sheet_->fileType == kCueFileNone) {
      std::memcpy(sheet_->fileName, pendingName_, sizeof(pendingName_));
      sheet_->fileType = pendingType_;
    }
  }

  // keyword and arguments point into the line piece; the keyword is already cut off.
  CueParseError Line(const char* keyword, char* arguments) {
    if (std::strcmp(keyword, "CATALOG") == 0) return Catalog(arguments);
    if (std::strcmp(keyword, "FILE") == 0) return File(arguments);
    if (std::strcmp(keyword, "TRACK") == 0) return Track(arguments);
    if (std::strcmp(keyword, "TITLE") == 0) return Text(arguments, &CueSheet::title, &CueTrack::title);
    if (std::strcmp(keyword, "PERFORMER") == 0) {
      return Text(arguments, &CueSheet::performer, &CueTrack::performer);
    }
    if (std::strcmp(keyword, "COMPOSER") == 0) {
      return Text(arguments, &CueSheet::composer, &CueTrack::composer);
    }
    if (std::strcmp(keyword, "ISRC") == 0) return Isrc(arguments);
    if (std::strcmp(keyword, "PREGAP") == 0) return Pregap(arguments);
    if (std::strcmp(keyword, "INDEX") == 0) return Index(arguments);
    if (std::strcmp(keyword, "REM") == 0) return Remark(arguments);
    return CueParseError::kNone;
  }

 private:
  CueTrack* CurrentTrack() { return sheet_->tracks.empty() ? nullptr : &sheet_->tracks.back(); }

  CueParseError Catalog(char* arguments) {
    const char* text = RestOfLineToken(arguments);
    if (text == nullptr) return CueParseError::kNone;
    if (!CopyLimited(sheet_->catalog, sizeof(sheet_->catalog), kCueCatalogBytes - 1, text)) {
      return CueParseError::kCatalogTooLong;
    }
    return CueParseError::kNone;
  }

  CueParseError File(char* arguments) {
    char* next = arguments;
    const char* name = NextToken(next, &next);
    const char* type = name != nullptr ? NextToken(next, &next) : nullptr;
    if (name == nullptr || type == nullptr) return CueParseError::kMissingArgument;
    if (std::strlen(name) > kCueFileNameBytes - 1) return CueParseError::kFileNameTooLong;
    const std::int32_t fileType = LookUp(kFileTypes, type, kCueFileNone);
    if (fileType == kCueFileNone) return CueParseError::kUnknownFileType;
    // The file takes effect with the first TRACK after it: a FILE line that no TRACK
    // follows names no file of the disc.
    std::memset(pendingName_, 0, sizeof(pendingName_));
    std::memcpy(pendingName_, name, std::strlen(name));
    pendingType_ = fileType;
    return CueParseError::kNone;
  }


  CueParseError Track(char* arguments) {
    inTrack_ = true;
    const bool newFile = TakePendingFile();
    char* next = arguments;
    const char* number = NextToken(next, &next);
    const char* mode = number != nullptr ? NextToken(next, &next) : nullptr;
    if (number == nullptr || mode == nullptr) return CueParseError::kMissingArgument;
    if (sheet_->tracks.size() >= kCueMaxTracks) return CueParseError::kTooManyTracks;
    CueTrack track{};
    track.mode = LookUp(kTrackModes, mode, kCueModeOther);
    track.session = session_;
    track.file = CurrentFile();
    sheet_->tracks.push_back(track);
    if (newFile) sheet_->files.back().firstTrack = static_cast<std::int32_t>(sheet_->tracks.size() - 1);
    return CueParseError::kNone;
  }

  CueParseError Text(char* arguments, char (CueSheet::*discField)[kCueTextBytes],
                     char (CueTrack::*trackField)[kCueTextBytes]) {
    const char* text = RestOfLineToken(arguments);
    if (text == nullptr) return CueParseError::kNone;
    if (std::strlen(text) > kCueTextBytes - 2) return CueParseError::kTextTooLong;
    // TITLE, PERFORMER and COMPOSER belong to the disc until the first TRACK line. A
    // TRACK line that failed leaves no track to take them; they then do nothing.
    char* field = nullptr;
    if (!inTrack_) {
      field = sheet_->*discField;
    } else if (CueTrack* track = CurrentTrack()) {
      field = track->*trackField;
    }
    if (field != nullptr) CopyLimited(field, kCueTextBytes, kCueTextBytes - 2, text);
    return CueParseError::kNone;
  }

  CueParseError Isrc(char* arguments) {
    const char* text = RestOfLineToken(arguments);
    if (text == nullptr) return CueParseError::kNone;
    // The limit is tested before the current track, so an over-long ISRC anywhere fails.
    if (std::strlen(text) > kCueIsrcBytes - 1) return CueParseError::kIsrcTooLong;
    CueTrack* track = CurrentTrack();
    if (track == nullptr) return CueParseError::kNone;
    std::memset(track->isrc, 0, sizeof(track->isrc));
    CopyLimited(track->isrc, sizeof(track->isrc), kCueIsrcBytes - 1, text);
    return CueParseError::kNone;
  }

  CueParseError Pregap(char* arguments) {
    char* next = arguments;
    const char* time = NextToken(next, &next);
    if (time == nullptr) return CueParseError::kMissingArgument;
    const std::int32_t frames = ParseCueTime(time);
    if (CueTrack* track = CurrentTrack()) track->pregap = frames;
    return CueParseError::kNone;
  }

  CueParseError Index(char* arguments) {
    char* next = arguments;
    const char* number = NextToken(next, &next);
    const char* time = number != nullptr ? NextToken(next, &next) : nullptr;
    if (number == nullptr || time == nullptr) return CueParseError::kMissingArgument;
    // Any index places the file before it on the disc (a track's INDEX 00 may lie in the
    // file before the one its INDEX 01 lies in).
    if (TakePendingFile()) sheet_->files.back().firstTrack = static_cast<std::int32_t>(sheet_->tracks.size()) - 1;
    // Only INDEX 01 places a track; INDEX 00 and the higher indexes are accepted and unused.
    if (DecimalValue(number) != 1) return CueParseError::kNone;
    if (CueTrack* track = CurrentTrack()) {
      track->index1 = ParseCueTime(time);
      track->hasIndex1 = true;
      track->file = CurrentFile();
    }
    return CueParseError::kNone;
  }

  CueParseError Remark(char* arguments) {
    char* rest = arguments;
    const char* word = NextToken(rest, &rest);
    if (word == nullptr) return CueParseError::kNone;
    if (std::strcmp(word, "LEAD-OUT") == 0) {
      if (CueTrack* track = CurrentTrack()) track->leadOut = ParseCueTime(rest);
    } else if (std::strcmp(word, "SESSION") == 0) {
      // Sessions follow each other upwards (MMC full TOC); a number that goes back or
      // that a descriptor byte cannot hold would give a TOC with a broken session list.
      const std::int32_t session = DecimalValue(rest);
      if (session < session_ || session > kCueMaxSession) return CueParseError::kSessionOutOfRange;
      session_ = session;
    }
    return CueParseError::kNone;
  }

  CueSheet* sheet_;

  std::int32_t CurrentFile() const { return static_cast<std::int32_t>(sheet_->files.size()) - 1; }

  // The file of the last FILE line takes effect with the first TRACK or INDEX line after
  // it: true when that makes it a new file of the disc (another name than the file so
  // far, as the file system compares names).
  bool TakePendingFile() {
    if (pendingType_ == kCueFileNone) return false;
    const bool sameFile = !sheet_->files.empty() && SameFileName(sheet_->files.back().name, pendingName_);
    std::memcpy(sheet_->fileName, pendingName_, sizeof(pendingName_));
    sheet_->fileType = pendingType_;
    pendingType_ = kCueFileNone;
    if (sameFile) {
      sheet_->files.back().type = sheet_->fileType;
      return false;
    }
    CueFile file{};
    file.type = sheet_->fileType;
    std::memcpy(file.name, sheet_->fileName, sizeof(file.name));
    file.firstTrack = -1;
    sheet_->files.push_back(file);
    return true;
  }

  static bool SameFileName(const char* a, const char* b) {
    if (!os::kFileNamesIgnoreCase) return std::strcmp(a, b) == 0;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
      if (fold(*a) != fold(*b)) return false;
    }
    return *a == *b;
  }

  std::int32_t session_ = 1;
  bool inTrack_ = false;
  char pendingName_[kCueFileNameBytes] = {};
  std::int32_t pendingType_ = kCueFileNone;
};

}  // namespace

std::u16string FormatCueLineError(int lineNumber, const char* lineText) {
  const FormatArg args[] = {FormatArg(lineNumber), FormatArg(lineText)};
  return FormatWideString(u"Error to parse .cue, line %d: %S", args);
}

char* NextToken(char* text, char** next) {
  char* p = SkipBlanks(text);
  if (*p == '\0') {
    *next = p;
    return nullptr;
  }
  if (*p == '"') {
    char* close = std::strchr(p + 1, '"');
    if (close == nullptr) {
      *next = p + std::strlen(p);
      return nullptr;
    }
    *close = '\0';
    *next = close + 1;
    return p + 1;
  }
  char* end = p;
  while (*end != '\0' && !IsBlank(*end)) ++end;
  if (*end != '\0') {
    *end = '\0';
    *next = end + 1;
  } else {
    *next = end;
  }
  return p;
}

char* RestOfLineToken(char* text) {
  char* p = SkipBlanks(text);
  if (*p == '\0') return nullptr;
  if (*p == '"') {
    char* close = std::strrchr(p + 1, '"');
    if (close == nullptr) return nullptr;
    *close = '\0';
    return p + 1;
  }
  char* end = p + std::strlen(p);
  while (end > p && IsBlank(end[-1])) --end;
  *end = '\0';
  return p;
}

std::int32_t ParseCueTime(const char* text) {
  std::int32_t fields[3] = {0, 0, 0};
  const char* p = text;
  for (int field = 0; field < 3; ++field) {
    if (field > 0) {
      if (*p != ':') break;
      ++p;
    }
    while (IsSpace(*p)) ++p;
    // A field is at most two characters, a sign counting as one.
    int width = 2;
    bool negative = false;
    if (*p == '+' || *p == '-') {
      negative = *p++ == '-';
      --width;
    }
    int digits = 0;
    std::int32_t value = 0;
    while (width > 0 && IsDigit(*p)) {
      value = value * 10 + (*p++ - '0');
      --width;
      ++digits;
    }
    if (digits == 0) break;
    fields[field] = negative ? -value : value;
  }
  return (fields[0] * 60 + fields[1]) * 75 + fields[2];
}

bool ParseCueSheet(CueSheet* sheet, const CueByteStream& stream, CueParseFailure* failure) {
  if (failure != nullptr) *failure = CueParseFailure{};
  if (sheet == nullptr) return false;
  Parser parser(sheet);
  LineReader reader(stream);
  char piece[kLinePieceBytes + 1];
  std::size_t length = 0;
  int lineNumber = 0;
  while (reader.Next(piece, &length)) {
    // A carriage return anywhere in the piece ends its text.
    for (std::size_t i = 0; i < length; ++i) {
      if (piece[i] == '\r' || piece[i] == '\n') piece[i] = '\0';
    }
    ++lineNumber;
    char* keyword = SkipBlanks(piece);
    if (*keyword == '\0') continue;
    char* end = keyword;
    while (*end != '\0' && !IsBlank(*end)) ++end;
    char* arguments = end;
    if (*end != '\0') {
      *end = '\0';
      arguments = end + 1;
    }
    const CueParseError error = parser.Line(keyword, arguments);
    if (error == CueParseError::kNone) continue;
    // Every refusal names its line: the keyword was cut off from its arguments, so the
    // piece now reads as far as the keyword.
    if (failure != nullptr) {
      failure->reason = error;
      failure->lineNumber = lineNumber;
      failure->lineError = FormatCueLineError(lineNumber, piece);
    }
    return false;
  }
  parser.Finish();
  return true;
}

bool ParseCueSheet(CueSheet* sheet, std::span<const std::uint8_t> bytes, CueParseFailure* failure) {
  MemoryStream memory{bytes, 0};
  const CueByteStream stream{&memory, ReadMemory};
  return ParseCueSheet(sheet, stream, failure);
}

}  // namespace nimbrova
