// The frame scan beside libFLAC: for every file, the scanner's entries (first sample and
// byte offset of each frame, then the closing entry) must be the frames libFLAC's stream
// decoder finds. libFLAC gives the offset of the first frame as its decode position after
// the metadata, and each next offset as its position after decoding a frame.
#include "music_like_wav.h"

#include "cue/flac_scan.h"
#include "common/strings.h"
#include "loader/test_files.h"
#include "platform/file.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

// One listing of a file's frames, from libFLAC or from the scanner, compared entry by entry; the
// last entry closes the list with the total sample count and the byte offset after the last frame.
struct Frames {
  std::string error;  // empty when the file was read to its end
  std::vector<SeekPoint> entries;
};

// Shared by the two callbacks and the read loop through the client-data pointer. frameWritten is
// cleared before each process_single, so afterwards it tells whether that call decoded a frame.
struct DecodeState {
  bool frameWritten = false;
  std::uint64_t firstSample = 0;
  bool failed = false;
};

// Records the sample at which the decoded frame starts; returning CONTINUE lets the decoder go on
// to the next call.
FLAC__StreamDecoderWriteStatus OnFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                                       void* context) {
  auto* state = static_cast<DecodeState*>(context);
  state->frameWritten = true;
  state->firstSample = frame->header.number.sample_number;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Any error the decoder reports, whatever its status, marks the whole run failed; the loop checks
// this after every call.
void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
  static_cast<DecodeState*>(context)->failed = true;
}

// Walks the stream one process_single call at a time, taking the decode position before each frame
// as its offset. The first failure sets error and ends the loop, but the closing entry is still
// appended, so callers must check error first.
Frames LibFlacFrames(const std::string& path) {
  Frames frames;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  DecodeState state;
  if (FLAC__stream_decoder_init_file(decoder, path.c_str(), OnFrame, nullptr, OnError, &state) !=
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    frames.error = "libFLAC cannot open the file";
  }
  // Holds libFLAC's decode position: first after the metadata, then after each decoded frame.
  FLAC__uint64 position = 0;
  if (frames.error.empty() && (!FLAC__stream_decoder_process_until_end_of_metadata(decoder) ||
                               !FLAC__stream_decoder_get_decode_position(decoder, &position))) {
    frames.error = "libFLAC cannot read the metadata";
  }
  while (frames.error.empty()) {
    // Captured before decoding, because the position after the previous frame (or after the
    // metadata) is where this frame begins.
    const FLAC__uint64 frameOffset = position;
    state.frameWritten = false;
    if (!FLAC__stream_decoder_process_single(decoder) || state.failed) {
      frames.error = "libFLAC fails on the frame at " + std::to_string(frameOffset);
    } else if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) {
      break;
    } else if (state.frameWritten) {
      frames.entries.push_back({static_cast<std::uint32_t>(state.firstSample), static_cast<std::uint32_t>(frameOffset)});
      if (!FLAC__stream_decoder_get_decode_position(decoder, &position)) frames.error = "no decode position";
    }
  }
  // The total sample count is taken as the decoder reports it from the stream's metadata.
  const std::uint64_t total = FLAC__stream_decoder_get_total_samples(decoder);
  // The closing entry pairs that total with the position after the last frame.
  frames.entries.push_back({static_cast<std::uint32_t>(total), static_cast<std::uint32_t>(position)});
  FLAC__stream_decoder_delete(decoder);
  return frames;
}

Frames ScannedFrames(const std::string& path, FlacRiceMethod method) {
  Frames frames;
  const std::u16string wide = Utf8ToUtf16(path);
  const os::Handle file = os::CreateFileW(wide.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  if (file == os::kInvalidHandle) {
    frames.error = "cannot open";
    return frames;
  }
  {
    FlacBitReader reader(file, method);
    FlacStreamInfo info;
    if (!ReadFlacMetadata(reader, &info)) {
      frames.error = "metadata refused";
    } else {
      const int result =
          ScanFlacFrames(reader, info, std::filesystem::file_size(path), nullptr, &frames.entries);
      // A nonzero scan result becomes the error text, so the comparison reports it rather than
      // comparing partial entries.
      if (result != 0) frames.error = "scan result " + std::to_string(result);
    }
  }
  os::CloseHandle(file);
  return frames;
}

// With every way of stepping over Rice codes the processor has.
void ExpectSameFrames(const std::string& path) {
  // libFLAC's listing is the reference; if it cannot be made, nothing is compared for this file.
  const Frames expected = LibFlacFrames(path);
  ASSERT_EQ(expected.error, "") << path;
  // The closing entry's offset is the file size for the scanner and libFLAC's position
  // after the last frame: the same when nothing follows the last frame.
  EXPECT_EQ(expected.entries.back().byteOffset, std::filesystem::file_size(path)) << path;
  // Methods the processor cannot run are skipped, so on a machine without AVX2 only the portable
  // method is checked.
  for (const FlacRiceMethod method : {FlacRiceMethod::kPortable, FlacRiceMethod::kAvx2}) {
    if (!FlacRiceMethodRuns(method)) continue;
    const std::string name = path + (method == FlacRiceMethod::kAvx2 ? " (AVX2)" : " (portable)");
    const Frames scanned = ScannedFrames(path, method);
    ASSERT_EQ(scanned.error, "") << name;
    // The sizes are asserted equal first, so the loop below indexes both vectors within range.
    ASSERT_EQ(scanned.entries.size(), expected.entries.size()) << name;
    for (std::size_t i = 0; i < expected.entries.size(); ++i) {
      EXPECT_EQ(scanned.entries[i].byteOffset, expected.entries[i].byteOffset) << name << " entry " << i;
      EXPECT_EQ(scanned.entries[i].firstSample, expected.entries[i].firstSample) << name << " entry " << i;
      // Stops at the first mismatch, so one shifted frame does not report every later entry too.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Encodes one 12.5-second generated WAV (551250 stereo frames, seed 3) with the flac command at
// levels 0, 5 and 8, each with and without a seek table.
TEST(FlacFramesBesideLibFlac, FilesOfTheEncoderAtSeveralLevels) {
  testing_files::TempFolder folder;
  const std::string wav = folder.Path("music.wav");
  ASSERT_TRUE(oracle::WriteMusicLikeWav(wav, 12.5, 3));
  const struct {
    const char* level;
    const char* seekTable;
  } cases[] = {
      {"-0", "--no-seektable"}, {"-0", ""}, {"-5", "--no-seektable"},
      {"-5", ""},               {"-8", "--no-seektable"}, {"-8", ""},
  };
  for (const auto& c : cases) {
    // Each option pair gets its own file, such as "music-8--no-seektable.flac"; with an empty
    // seekTable the name is "music-8.flac".
    const std::string flac = folder.Path(std::string("music") + c.level + c.seekTable + ".flac");
    const std::string command =
        std::string("flac --silent --force ") + c.level + " " + c.seekTable + " -o '" + flac + "' '" + wav + "'";
    // Needs the flac command on the path; the paths are wrapped in single quotes for the shell.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ExpectSameFrames(flac);
  }
}

// Checks files from the fixtures folder, among them block sizes of 4096 and 65535 and a 96 kHz
// 24-bit file with LPC order 32.
TEST(FlacFramesBesideLibFlac, Fixtures) {
  for (const char* name : {"cellar__subset01-blocksize4096.flac", "cellar__uncommon08-blocksize65535.flac",
                           "cuetools__test.flac", "mewkiz__191885.flac", "mewkiz__220014.flac",
                           "mutagen__silence-44-s.flac", "taglib__sinewave.flac", "whipper__track.flac",
                           "cellar__subset31-96k24-lpc-order32.flac"}) {
    ExpectSameFrames(std::string(NIMBROVA_ORACLE_FIXTURES) + "/flac/" + name);
  }
}

}  // namespace
}  // namespace nimbrova
