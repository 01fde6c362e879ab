#include "cue/cue_sheet.h"

#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

struct ParseResult {
  bool ok = false;
  CueSheet sheet{};
  CueParseFailure failure;
};

ParseResult Parse(const std::string& text) {
  ParseResult result;
  result.ok = ParseCueSheet(&result.sheet,
                            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                            &result.failure);
  return result;
}

TEST(ParseCueTime, ReadsFieldsLikeScanfWithTwoCharacterFields) {
  const struct {
    const char* text;
    std::int32_t frames;
  } cases[] = {
      {"00:00:00", 0},
      {"04:00:00", 4 * 60 * 75},
      {"1:2:3", (1 * 60 + 2) * 75 + 3},
      {"03", 3 * 60 * 75},            // only the minutes field matched
      {"00:75:80", 5705},             // no range check
      {"  10:04:00", (10 * 60 + 4) * 75},
      {"123:45:67", 12 * 60 * 75},    // two digits, then ':' expected where '3' stands
      {"-1:00:00", -60 * 75},         // a sign counts as one of the two characters
      {"01:x:05", 60 * 75},
      {"", 0},
      {"ab", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCueTime(c.text), c.frames) << c.text;
}

TEST(NextToken, SplitsBlanksAndQuotes) {
  char text[] = "  \"My Disc.bin\"\tBINARY  ";
  char* next = nullptr;
  char* name = NextToken(text, &next);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "My Disc.bin");
  char* type = NextToken(next, &next);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type, "BINARY");
  EXPECT_EQ(NextToken(next, &next), nullptr);

  char unclosed[] = "\"no end";
  EXPECT_EQ(NextToken(unclosed, &next), nullptr);
  char last[] = "word";
  EXPECT_STREQ(NextToken(last, &next), "word");
  EXPECT_EQ(*next, '\0');
}

TEST(RestOfLineToken, RunsToTheLastQuoteOrTrimsTrailingBlanks) {
  char quoted[] = " \"Say \"Hi\" now\"  ";
  EXPECT_STREQ(RestOfLineToken(quoted), "Say \"Hi\" now");
  char plain[] = "\tplain words \t ";
  EXPECT_STREQ(RestOfLineToken(plain), "plain words");
  char lone[] = " \"unclosed";
  EXPECT_EQ(RestOfLineToken(lone), nullptr);
  char empty[] = "  \t";
  EXPECT_EQ(RestOfLineToken(empty), nullptr);
}

TEST(ParseCueSheet, ReadsAFullSheet) {
  const ParseResult r = Parse(
      "\xEF\xBB\xBF" "REM a byte-order mark makes this line unknown\r\n"
      "CATALOG 0000010271955\r\n"
      "TITLE \"Disc \"Quoted\" Title\"\r\n"
      "PERFORMER Someone Plain  \r\n"
      "FILE \"My Disc.bin\" BINARY\r\n"
      "  TRACK 01 MODE1/2352\r\n"
      "    TITLE \"Track One\"\r\n"
      "    ISRC USUM70846386\r\n"
      "    INDEX 01 00:00:00\r\n"
      "  REM LEAD-OUT 05:00:00\r\n"
      "REM SESSION 02\r\n"
      "  TRACK 02 MODE2/2048\r\n"
      "    PREGAP 00:02:00\r\n"
      "    INDEX 00 09:58:00\r\n"
      "    INDEX 02 10:30:00\r\n"
      "    INDEX 01 10:00:00\r\n"
      "    COMPOSER \"Track Two Composer\"\r\n"
      "  TRACK 3 AUDIO\r\n"
      "    file \"ignored.wav\" WAVE\r\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.failure.reason, CueParseError::kNone);
  const CueSheet& s = r.sheet;
  EXPECT_EQ(s.fileType, kCueFileBinary);
  EXPECT_STREQ(s.fileName, "My Disc.bin");
  EXPECT_STREQ(s.catalog, "0000010271955");
  EXPECT_STREQ(s.title, "Disc \"Quoted\" Title");
  EXPECT_STREQ(s.performer, "Someone Plain");
  EXPECT_FALSE(s.multipleFiles());
  ASSERT_EQ(s.tracks.size(), 3u);
  EXPECT_EQ(s.tracks[0].mode, kCueModeMode1_2352);
  EXPECT_STREQ(s.tracks[0].title, "Track One");
  EXPECT_STREQ(s.tracks[0].isrc, "USUM70846386");
  EXPECT_EQ(s.tracks[0].leadOut, 5 * 60 * 75);
  EXPECT_EQ(s.tracks[0].session, 1);
  EXPECT_EQ(s.tracks[1].mode, kCueModeOther);  // MODE2/2048 is no mode of the table
  EXPECT_EQ(s.tracks[1].pregap, 150);
  EXPECT_EQ(s.tracks[1].index1, 10 * 60 * 75);  // INDEX 00 and 02 take no part
  EXPECT_EQ(s.tracks[1].session, 2);
  EXPECT_STREQ(s.tracks[1].composer, "Track Two Composer");
  EXPECT_STREQ(s.tracks[1].title, "");
  EXPECT_EQ(s.tracks[2].mode, kCueModeAudio);
  EXPECT_EQ(s.tracks[2].session, 2);
}

TEST(ParseCueSheet, BlankLinesAndUnknownKeywordsOnly) {
  const ParseResult r = Parse("\n\n   \t\nFLAGS DCP\nSONGWRITER x\ntitle \"lower case\"\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sheet.fileType, kCueFileNone);
  EXPECT_TRUE(r.sheet.tracks.empty());
  EXPECT_STREQ(r.sheet.title, "");
}

TEST(ParseCueSheet, DiscFieldsBeforeTracksAndRemarksWithoutTrack) {
  const ParseResult r = Parse(
      "REM LEAD-OUT 01:00:00\nPREGAP 00:02:00\nINDEX 01 00:10:00\nISRC ABCDE1234567\n"
      "TITLE Disc\nTRACK 01 AUDIO\nTITLE Track\n");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.sheet.tracks.size(), 1u);
  EXPECT_EQ(r.sheet.tracks[0].leadOut, 0);
  EXPECT_EQ(r.sheet.tracks[0].pregap, 0);
  EXPECT_EQ(r.sheet.tracks[0].index1, 0);
  EXPECT_STREQ(r.sheet.tracks[0].isrc, "");
  EXPECT_STREQ(r.sheet.title, "Disc");
  EXPECT_STREQ(r.sheet.tracks[0].title, "Track");
}

// The tracks' file is the last FILE line a TRACK follows; a FILE line that no TRACK
// follows names no file of the disc, and a file named twice (as the file system compares
// names) is one file.
TEST(ParseCueSheet, FileOfTheTracks) {
  const struct {
    const char* text;
    const char* fileName;
    std::int32_t fileType;
    bool multipleFiles;
  } cases[] = {
      {"FILE a.bin BINARY\nFILE \"b c.wav\" WAVE\n", "b c.wav", kCueFileWave, false},  // no tracks
      {"FILE a.bin BINARY\nTRACK 1 AUDIO\nFILE a.bin BINARY\nTRACK 2 AUDIO\n", "a.bin", kCueFileBinary, false},
      {"FILE a.bin BINARY\nTRACK 1 AUDIO\nFILE b.bin BINARY\n", "a.bin", kCueFileBinary, false},
      {"FILE x.wav WAVE\nFILE a.bin BINARY\nTRACK 1 AUDIO\n", "a.bin", kCueFileBinary, false},
      {"FILE a.bin BINARY\nTRACK 1 AUDIO\nFILE b.wav WAVE\nTRACK 2 AUDIO\n", "b.wav", kCueFileWave, true},
      {"FILE a.bin BINARY\nTRACK 1 AUDIO\nFILE A.BIN BINARY\nTRACK 2 AUDIO\n", "A.BIN", kCueFileBinary,
       !os::kFileNamesIgnoreCase},
  };
  for (const auto& c : cases) {
    const ParseResult r = Parse(c.text);
    ASSERT_TRUE(r.ok) << c.text;
    EXPECT_STREQ(r.sheet.fileName, c.fileName) << c.text;
    EXPECT_EQ(r.sheet.fileType, c.fileType) << c.text;
    EXPECT_EQ(r.sheet.multipleFiles(), c.multipleFiles) << c.text;
  }
}

// Each track's INDEX 01 names its file: the file of the last FILE line before it, even
// when the TRACK line stood in the file before (its INDEX 00 lies there). A file's first
// track is the one current at the first TRACK or INDEX line after its FILE line.
TEST(ParseCueSheet, FilesOfTheDisc) {
  const struct {
    const char* text;
    std::vector<std::string> files;
    std::vector<std::int32_t> firstTracks;
    std::vector<std::int32_t> trackFiles;
  } cases[] = {
      {"FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nTRACK 2 AUDIO\nINDEX 00 4:0:0\n"
       "FILE b.wav WAVE\nINDEX 01 0:0:0\nFILE c.wav WAVE\nTRACK 3 AUDIO\nINDEX 01 0:0:0\n",
       {"a.wav", "b.wav", "c.wav"}, {0, 1, 2}, {0, 1, 2}},
      {"FILE d.bin BINARY\nTRACK 1 MODE1/2352\nINDEX 01 0:0:0\nFILE e.bin BINARY\nTRACK 2 AUDIO\n"
       "INDEX 00 0:0:0\nINDEX 01 0:2:0\n",
       {"d.bin", "e.bin"}, {0, 1}, {0, 1}},
      // A hidden first track: its INDEX 00 alone in a file of its own.
      {"FILE 0.wav WAVE\nTRACK 1 AUDIO\nINDEX 00 0:0:0\nFILE 1.wav WAVE\nINDEX 01 0:0:0\n", {"0.wav", "1.wav"},
       {0, 0}, {1}},
      {"FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nFILE a.bin BINARY\nTRACK 2 AUDIO\nINDEX 01 1:0:0\n",
       {"a.bin"}, {0}, {0, 0}},
      {"FILE unused.wav WAVE\nFILE a.bin BINARY\nTRACK 1 AUDIO\nFILE b.bin BINARY\n", {"a.bin"}, {0}, {0}},
      {"TRACK 1 AUDIO\n", {}, {}, {-1}},
  };
  for (const auto& c : cases) {
    const ParseResult r = Parse(c.text);
    ASSERT_TRUE(r.ok) << c.text;
    std::vector<std::string> files;
    std::vector<std::int32_t> firstTracks;
    for (const CueFile& f : r.sheet.files) {
      files.push_back(f.name);
      firstTracks.push_back(f.firstTrack);
    }
    std::vector<std::int32_t> trackFiles;
    for (const CueTrack& t : r.sheet.tracks) trackFiles.push_back(t.file);
    EXPECT_EQ(files, c.files) << c.text;
    EXPECT_EQ(firstTracks, c.firstTracks) << c.text;
    EXPECT_EQ(trackFiles, c.trackFiles) << c.text;
    EXPECT_EQ(r.sheet.multipleFiles(), files.size() > 1) << c.text;
  }
}

TEST(ParseCueSheet, LineErrorsNameTheLineAndItsKeyword) {
  const struct {
    const char* text;
    const char16_t* message;
  } cases[] = {
      {"TRACK 01 AUDIO\n\n  INDEX 01\n", u"Error to parse .cue, line 3:   INDEX"},  // leading blanks kept
      {"FILE\n", u"Error to parse .cue, line 1: FILE"},
      {"FILE \"a.bin\"\n", u"Error to parse .cue, line 1: FILE"},
      {"REM x\n\tTRACK 01\n", u"Error to parse .cue, line 2: \tTRACK"},
      {"TRACK 1 AUDIO\nPREGAP   \r\n", u"Error to parse .cue, line 2: PREGAP"},
      {"FILE \"unclosed BINARY\n", u"Error to parse .cue, line 1: FILE"},
  };
  for (const auto& c : cases) {
    const ParseResult r = Parse(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.failure.reason, CueParseError::kMissingArgument) << c.text;
    EXPECT_EQ(r.failure.lineError, c.message) << c.text;
  }
}

// Refusals other than a missing token name their line too, with the line as far as its
// keyword; the texts at their limits are read.
TEST(ParseCueSheet, RefusalsNameTheLine) {
  const std::string title254(254, 't');
  const std::string name259(259, 'n');
  using enum CueParseError;
  const struct {
    std::string text;
    CueParseError reason;  // kNone: the sheet is read
    int lineNumber;
    const char16_t* message;  // the line error, empty when the sheet is read
  } cases[] = {
      {"CATALOG 1234567890123\n", kNone, 0, u""},
      {"CATALOG 12345678901234\n", kCatalogTooLong, 1, u"Error to parse .cue, line 1: CATALOG"},
      // An over-long ISRC before any TRACK still fails.
      {"ISRC ABCDE1234567X\n", kIsrcTooLong, 1, u"Error to parse .cue, line 1: ISRC"},
      {"TRACK 1 AUDIO\nISRC ABCDE1234567\n", kNone, 0, u""},
      {"TITLE \"" + title254 + "\"\n", kNone, 0, u""},
      {"TITLE \"" + title254 + "x\"\n", kTextTooLong, 1, u"Error to parse .cue, line 1: TITLE"},
      {"TRACK 1 AUDIO\n  PERFORMER " + title254 + "x\n", kTextTooLong, 2, u"Error to parse .cue, line 2:   PERFORMER"},
      {"COMPOSER " + title254 + "x\n", kTextTooLong, 1, u"Error to parse .cue, line 1: COMPOSER"},
      {"FILE \"" + name259 + "\" BINARY\n", kNone, 0, u""},
      {"FILE \"" + name259 + "n\" BINARY\n", kFileNameTooLong, 1, u"Error to parse .cue, line 1: FILE"},
      // Type words are matched in upper case.
      {"FILE a.bin binary\n", kUnknownFileType, 1, u"Error to parse .cue, line 1: FILE"},
      {"FILE a.bin FLAC\n", kUnknownFileType, 1, u"Error to parse .cue, line 1: FILE"},
      // "Disc.bin" is taken as the type word.
      {"REM x\r\nFILE My Disc.bin BINARY\n", kUnknownFileType, 2, u"Error to parse .cue, line 2: FILE"},
      {"REM SESSION 02\nREM SESSION 01\n", kSessionOutOfRange, 2, u"Error to parse .cue, line 2: REM"},
      {"REM SESSION 100\n", kSessionOutOfRange, 1, u"Error to parse .cue, line 1: REM"},
      {"REM SESSION 99\n", kNone, 0, u""},
      {"\tREM SESSION\n", kSessionOutOfRange, 1, u"Error to parse .cue, line 1: \tREM"},  // no number reads as 0
  };
  for (const auto& c : cases) {
    const ParseResult r = Parse(c.text);
    EXPECT_EQ(r.ok, c.reason == kNone) << c.text;
    EXPECT_EQ(r.failure.reason, c.reason) << c.text;
    EXPECT_EQ(r.failure.lineError, c.message) << c.text;
    EXPECT_EQ(r.failure.lineNumber, c.lineNumber) << c.text;
  }
}

TEST(ParseCueSheet, RefusesAHundredthTrack) {
  std::string text;
  for (int i = 1; i <= 99; ++i) text += "TRACK " + std::to_string(i) + " AUDIO\n";
  ParseResult r = Parse(text);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sheet.tracks.size(), 99u);
  r = Parse(text + "  TRACK 100 AUDIO\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure.reason, CueParseError::kTooManyTracks);
  EXPECT_EQ(r.failure.lineNumber, 100);
  EXPECT_EQ(r.failure.lineError, u"Error to parse .cue, line 100:   TRACK");
}

TEST(ParseCueSheet, LongLinesAreReadInPiecesThatCountAsLines) {
  // 300 bytes: one line. The quoted title is 298 bytes, too long for the field.
  ParseResult r = Parse("TITLE \"" + std::string(292, 'a') + "\"\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure.reason, CueParseError::kTextTooLong);

  // 600 bytes: a 510-byte piece (REM with its text) and a 90-byte piece whose first word
  // is the keyword of a line of its own; the next line is line 3.
  const std::string remark = "REM " + std::string(506, 'r');
  const std::string tail = "TITLE " + std::string(84, 'x');
  ASSERT_EQ((remark + tail).size(), 600u);
  r = Parse(remark + tail + "\nINDEX\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure.reason, CueParseError::kMissingArgument);
  EXPECT_EQ(r.failure.lineNumber, 3);
  EXPECT_EQ(r.failure.lineError, u"Error to parse .cue, line 3: INDEX");
  r = Parse(remark + tail + "\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::string(r.sheet.title), std::string(84, 'x'));
}

TEST(ParseCueSheet, LoneCarriageReturnCutsTheRestOfTheLine) {
  const ParseResult r = Parse("TITLE Kept\rTRACK 01 AUDIO\nPERFORMER P\n");
  ASSERT_TRUE(r.ok);
  EXPECT_STREQ(r.sheet.title, "Kept");
  EXPECT_TRUE(r.sheet.tracks.empty());
  EXPECT_STREQ(r.sheet.performer, "P");
}

TEST(ParseCueSheet, StreamReadErrorEndsTheSheet) {
  struct Source {
    int calls = 0;
  } source;
  const CueByteStream stream{&source, [](void* context, void* buffer, std::uint32_t, std::uint32_t* read) {
                               auto* s = static_cast<Source*>(context);
                               if (s->calls++ > 0) return false;
                               std::memcpy(buffer, "TITLE T\n", 8);
                               *read = 8;
                               return true;
                             }};
  CueSheet sheet{};
  CueParseFailure failure;
  EXPECT_TRUE(ParseCueSheet(&sheet, stream, &failure));
  EXPECT_EQ(failure.reason, CueParseError::kNone);
  EXPECT_STREQ(sheet.title, "T");
}

}  // namespace
}  // namespace nimbrova
