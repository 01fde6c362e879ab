/*
 * Tests OpenAudioSource against files built in a temporary folder: canonical and chunked RIFF WAVE
 * files, Monkey's Audio headers in both layouts, tags of other formats, and a file too short to
 * recognise. OpenFile opens each file, runs OpenAudioSource and keeps what a test inspects
 * afterwards: the result, the error text, a copy of kindData and of any seek points. RiffWave,
 * FormatBody and ApeFile build the input bytes, and each table of cases gives the sector counts,
 * sample offsets and messages that follow from those bytes.
 */
#include "cue/audio_source.h"

#include "common/strings.h"
#include "loader/loader.h"
#include "cue/wav_test_header.h"
#include "loader/mount_info.h"
#include "loader/test_files.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

using testing_files::TempFolder;
using Bytes = std::vector<std::uint8_t>;
using testing_files::WavHeader;

// Everything a case checks, copied out of the MountInfo and the error buffer, so that the checks
// can run after the mount info is released and the handle closed.
struct Opened {
  int result = -1;
  AudioSource source;
  std::u16string text;
  std::u16string path;
  std::uint8_t imageKind = 0;
  std::uint8_t kindData[kKindDataSize] = {};
  std::vector<SeekPoint> seekPoints;
};

// The size argument sets the file's length apart from the header, so a header can promise more
// samples than the file stores. On success the file position must be back at 0, because every
// success path of OpenAudioSource rewinds the handle before returning.
Opened OpenFile(const TempFolder& folder, const std::string& name, const Bytes& head, std::uint64_t size) {
  Opened out;
  out.path = folder.Make(name, size, {{0, head}});
  const os::Handle file = os::CreateFileW(out.path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  EXPECT_NE(file, os::kInvalidHandle);
  MountInfo info{};
  char16_t text[kErrorTextUnits] = {};
  out.result = OpenAudioSource(&info, file, out.path.c_str(), text, &out.source);
  if (out.result == kLoaderSuccess) {
    std::int64_t position = -1;
    EXPECT_TRUE(os::SetFilePointerEx(file, 0, &position, os::kFileCurrent));
    EXPECT_EQ(position, 0) << "the adapter reads the file from its start";
  }
  out.imageKind = info.imageKind;
  std::memcpy(out.kindData, info.kindData, kKindDataSize);
  std::uint64_t points = 0;
  std::uint32_t count = 0;
  // The seek point block is copied out before ReleaseMountInfo, and the block is not read after
  // that call. A zero address means no block was made: this holds for WAV files and for every
  // refusal, since those returns all come before CopyToHeapBlock.
  std::memcpy(&points, info.kindData + offsetof(ApeKindData, seekPoints), sizeof(points));
  std::memcpy(&count, info.kindData + offsetof(ApeKindData, seekPointCount), sizeof(count));
  if (points != 0) out.seekPoints.assign(BlockAt<SeekPoint>(points), BlockAt<SeekPoint>(points) + count);
  ReleaseMountInfo(&info);
  os::CloseHandle(file);
  out.text = text;
  return out;
}

// The sector count is the data length divided by 2352, rounded down. In the third case the header
// promises 10 sectors but the file holds only 4 after its 44-byte header, and the walker limits
// the data to what the file holds. In the fourth case both sizes are 0xFFFFFFFF, so the data runs
// to the end of the file: 3 sectors.
TEST(OpenAudioSource, CdAudioWav) {
  TempFolder folder;
  const struct {
    std::uint32_t dataBytes;
    std::uint64_t fileBytes;
    std::uint32_t sectors;
  } cases[] = {
      {2352 * 10, 44 + 2352 * 10, 10},
      {2352 * 10 + 2351, 44 + 2352 * 10 + 2351, 10},  // a partial last sector is dropped
      {2352 * 10, 44 + 2352 * 4, 4},                  // a header that promises more than is stored
      {0xFFFFFFFFu, 44 + 2352 * 3, 3},                // written to a pipe: size unknown
  };
  for (const auto& c : cases) {
    Bytes header = WavHeader(2, 44100, 16, c.dataBytes);
    // The RIFF size must also be 0xFFFFFFFF. A real form size would end the chunk walk at that
    // size, not at the end of the file.
    if (c.dataBytes == 0xFFFFFFFFu) StoreLE32(header.data() + 4, 0xFFFFFFFFu);  // so is the RIFF size
    const Opened o = OpenFile(folder, "a.wav", header, c.fileBytes);
    EXPECT_EQ(o.result, kLoaderSuccess) << c.dataBytes;
    EXPECT_EQ(o.source.imageKind, kImageKindWav);
    EXPECT_EQ(o.source.sectorCount, c.sectors) << c.dataBytes;
    // The canonical layout keeps the description it always had: no kindData.
    EXPECT_EQ(Bytes(o.kindData, o.kindData + kKindDataSize), Bytes(kKindDataSize, 0)) << c.dataBytes;
  }
}

// A RIFF WAVE file of the chunks given; a chunk's size is its body's unless stated.
struct RiffChunk {
  // Four characters, copied without their terminator.
  const char* tag;
  Bytes body;
  std::uint32_t statedSize = 0;  // 0: the body's length
};

// The "xxxx" is a placeholder for the RIFF size. It is filled in last with the file's length minus
// 8, unless riffSize gives another value.
Bytes RiffWave(const std::vector<RiffChunk>& chunks, std::uint32_t riffSize = 0) {
  Bytes file(12);
  std::memcpy(file.data(), "RIFFxxxxWAVE", 12);
  for (const RiffChunk& chunk : chunks) {
    const std::size_t at = file.size();
    file.resize(at + 8);
    std::memcpy(file.data() + at, chunk.tag, 4);
    StoreLE32(file.data() + at + 4,
              chunk.statedSize != 0 ? chunk.statedSize : static_cast<std::uint32_t>(chunk.body.size()));
    file.insert(file.end(), chunk.body.begin(), chunk.body.end());
    // An odd body gets one pad byte that is not counted in the stated size, matching the walker's
    // (bodyBytes & 1) step. The odd-chunk-padded case relies on this.
    if (chunk.body.size() % 2 != 0) file.push_back(0);
  }
  StoreLE32(file.data() + 4, riffSize != 0 ? riffSize : static_cast<std::uint32_t>(file.size() - 8));
  return file;
}

// The body of a "fmt " chunk: WAVEFORMATEX, or WAVEFORMATEXTENSIBLE with the sub-format
// xxxxxxxx-0000-0010-8000-00aa00389b71 of the tag given.
Bytes FormatBody(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t subFormat = 0) {
  // Byte rate and block align are written for completeness. The reader takes only the tag,
  // channels, rate, bits and, in the 40-byte form, the sub-format GUID.
  Bytes b(subFormat != 0 ? 40 : 16, 0);
  StoreLE16(b.data(), subFormat != 0 ? 0xFFFE : 1);
  StoreLE16(b.data() + 2, channels);
  StoreLE32(b.data() + 4, rate);
  StoreLE32(b.data() + 8, rate * channels * bits / 8);
  StoreLE16(b.data() + 12, static_cast<std::uint16_t>(channels * bits / 8));
  StoreLE16(b.data() + 14, bits);
  if (subFormat != 0) {
    StoreLE16(b.data() + 16, 22);
    StoreLE16(b.data() + 18, bits);
    StoreLE32(b.data() + 20, 3);  // front left, front right
    StoreLE32(b.data() + 24, subFormat);
    const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(b.data() + 28, tail, sizeof(tail));
  }
  return b;
}

// Each dataOffset is the sum of the chunks before the samples. For list-before-data it is 12 +
// (8+16) + (8+26) + 8 = 78. For odd-chunk-padded it is 12 + 24 + (8+5+1) + 8 = 58. For
// fmt-after-data it is 12 + 8 = 20.
TEST(OpenAudioSource, WavChunksAreWalkedToTheSamples) {
  TempFolder folder;
  const Bytes cdFormat = FormatBody(2, 44100, 16);
  const Bytes twoSectors(2 * 2352, 0x5A);
  const Bytes list(26, 'i');  // what ffmpeg writes: LIST INFO ISFT "Lavf..."
  Bytes extensibleOtherGuid = FormatBody(2, 44100, 16, 1);
  // Changing the last byte of the GUID tail makes the sub-format unrecognised, so the format tag
  // stays FFFE and the file is refused as an unsupported encoding.
  extensibleOtherGuid[39] = 0x72;
  const std::u16string message30 =
      u"This file format is not supported. The audio CD image should be 16-bit/44.1 kHz stereo.\n\nFile: ";
  const struct {
    const char* name;
    Bytes file;
    int result;
    std::uint32_t sectors;     // on success
    std::uint32_t dataOffset;  // on success: the kindData field, 0 for 44
    std::u16string text;       // on failure
  } cases[] = {
      {"list-before-data", RiffWave({{"fmt ", cdFormat}, {"LIST", list}, {"data", twoSectors}}), kLoaderSuccess, 2,
       78, u""},
      {"fact-and-junk", RiffWave({{"JUNK", Bytes(28, 0)}, {"fmt ", cdFormat}, {"fact", Bytes(4, 1)}, {"data", twoSectors}}),
       kLoaderSuccess, 2, 92, u""},
      {"odd-chunk-padded", RiffWave({{"fmt ", cdFormat}, {"note", Bytes(5, 'n')}, {"data", twoSectors}}),
       kLoaderSuccess, 2, 58, u""},
      {"extensible-pcm", RiffWave({{"fmt ", FormatBody(2, 44100, 16, 1)}, {"data", twoSectors}}), kLoaderSuccess, 2,
       68, u""},
      {"fmt-after-data", RiffWave({{"data", twoSectors}, {"fmt ", cdFormat}}), kLoaderSuccess, 2, 20, u""},
      {"data-larger-than-file", RiffWave({{"fmt ", cdFormat}, {"LIST", list}, {"data", twoSectors, 10 * 2352}}),
       kLoaderSuccess, 2, 78, u""},
      {"data-size-from-pipe", RiffWave({{"fmt ", cdFormat}, {"LIST", list}, {"data", twoSectors, 0xFFFFFFFFu}}, 0xFFFFFFFFu),
       kLoaderSuccess, 2, 78, u""},
      {"extensible-24-bit", RiffWave({{"fmt ", FormatBody(2, 44100, 24, 1)}, {"data", twoSectors}}),
       kLoaderUnsupportedAudio, 0, 0, u"Bit depth: 24-bit\nSampling rate: 44.1 kHz\nChannel(s): 2"},
      {"extensible-float", RiffWave({{"fmt ", FormatBody(2, 44100, 16, 3)}, {"data", twoSectors}}), kLoaderBadImage,
       0, 0, u"Unsupported WAV encoding: format tag 0003"},
      {"extensible-other-guid", RiffWave({{"fmt ", extensibleOtherGuid}, {"data", twoSectors}}), kLoaderBadImage, 0,
       0, u"Unsupported WAV encoding: format tag FFFE"},
      {"no-data", RiffWave({{"fmt ", cdFormat}, {"LIST", list}}), kLoaderBadImage, 0, 0,
       u"Unsupported WAV layout: no \"data\" chunk"},
      {"no-fmt", RiffWave({{"LIST", list}, {"data", twoSectors}}), kLoaderBadImage, 0, 0,
       u"Unsupported WAV layout: no \"fmt \" chunk"},
      {"chunk-past-the-end", RiffWave({{"fmt ", cdFormat}, {"LIST", list, 0x7FFFFFF0u}, {"data", twoSectors}}),
       kLoaderBadImage, 0, 0, u"Unsupported WAV layout: no \"data\" chunk"},
      {"fmt-after-data-of-pipe", RiffWave({{"data", twoSectors, 0xFFFFFFFFu}, {"fmt ", cdFormat}}, 0xFFFFFFFFu),
       kLoaderBadImage, 0, 0, u"Unsupported WAV layout: no \"fmt \" chunk"},
      // The form ends after the LIST chunk: what follows is not a part of it.
      {"riff-size-smaller-than-file", RiffWave({{"fmt ", cdFormat}, {"LIST", list}, {"data", twoSectors}}, 4 + 24 + 34),
       kLoaderBadImage, 0, 0, u"Unsupported WAV layout: no \"data\" chunk"},
      {"less-than-a-sector", RiffWave({{"fmt ", cdFormat}, {"LIST", list}, {"data", Bytes(2351, 0)}}),
       kLoaderBadImage, 0, 0, u"The audio file holds less than one CD sector"},
  };
  // The name only labels the file. The recognition comes from the bytes alone.
  for (const auto& c : cases) {
    const Opened o = OpenFile(folder, std::string(c.name) + ".wav", c.file, c.file.size());
    EXPECT_EQ(o.result, c.result) << c.name;
    if (c.result == kLoaderSuccess) {
      EXPECT_EQ(o.source.imageKind, kImageKindWav) << c.name;
      EXPECT_EQ(o.source.sectorCount, c.sectors) << c.name;
      EXPECT_EQ(LoadLE32(o.kindData + offsetof(WavKindData, dataOffset)), c.dataOffset) << c.name;
      // After a WavKindData is written, the rest of kindData must still be zero.
      EXPECT_EQ(Bytes(o.kindData + sizeof(WavKindData), o.kindData + kKindDataSize),
                Bytes(kKindDataSize - sizeof(WavKindData), 0))
          << c.name;
    } else if (c.result == kLoaderUnsupportedAudio) {
      EXPECT_EQ(o.text, message30 + o.path + u"\n" + c.text) << c.name;
    } else {
      EXPECT_EQ(o.text, c.text) << c.name;
    }
  }
}

// The rate text comes from ReportUnsupportedAudio. 48000 divides evenly by 1000 and gives "48".
// 44100 gives 44 and (441 % 10) = 1, which is "44.1". 22050 gives 22 and (220 % 10) = 0, which is
// "22.0".
TEST(OpenAudioSource, AudioOtherThanCdFormatIsReportedWithMessage30) {
  TempFolder folder;
  const struct {
    std::uint32_t channels, rate, bits;
    const char16_t* lines;
  } cases[] = {
      {2, 44100, 24, u"Bit depth: 24-bit\nSampling rate: 44.1 kHz\nChannel(s): 2"},
      {2, 48000, 16, u"Bit depth: 16-bit\nSampling rate: 48 kHz\nChannel(s): 2"},
      {1, 44100, 16, u"Bit depth: 16-bit\nSampling rate: 44.1 kHz\nChannel(s): 1"},
      {2, 22050, 16, u"Bit depth: 16-bit\nSampling rate: 22.0 kHz\nChannel(s): 2"},
  };
  for (const auto& c : cases) {
    const Opened o = OpenFile(folder, "b.wav", WavHeader(c.channels, c.rate, c.bits, 4704), 44 + 4704);
    EXPECT_EQ(o.result, kLoaderUnsupportedAudio);
    EXPECT_EQ(o.text, u"This file format is not supported. The audio CD image should be 16-bit/44.1 kHz stereo.\n\n"
                      u"File: " + o.path + u"\n" + c.lines);
  }
}

TEST(OpenAudioSource, OtherFormats) {
  TempFolder folder;
  // 64 bytes of 0x11 behind the tag, so the 44 bytes read for recognition are always available.
  auto tagged = [](const char* tag, std::size_t length) {
    Bytes b(64, 0x11);
    std::memcpy(b.data(), tag, length);
    return b;
  };
  // A valid RIFF header whose form type is "AVI " instead of "WAVE". This is reported as an
  // unknown format, with the RIFF tag shown.
  Bytes riffAvi = WavHeader(2, 44100, 16, 2352);
  std::memcpy(riffAvi.data() + 8, "AVI ", 4);
  Bytes wavPack3 = WavHeader(2, 44100, 16, 2352);
  // The 48 bytes are a canonical header followed by "wvpk" at offset 44, where the samples would
  // begin. The data-chunk probe in OpenWav finds this tag.
  wavPack3.resize(48);
  std::memcpy(wavPack3.data() + 44, "wvpk", 4);

  const struct {
    const char* name;
    Bytes head;
    int result;
    const char16_t* text;
  } cases[] = {
      {"wavpack.wv", tagged("wvpk", 4), kLoaderOtherEdition, u""},
      {"wavpack3.wav", wavPack3, kLoaderOtherEdition, u""},
      {"true-audio.tta", tagged("TTA1", 4), kLoaderOtherEdition, u""},
      {"other.bin", tagged("MZP\0", 4), kLoaderOtherEdition, u""},
      {"song.mp3", tagged("ID3\x03", 4), kLoaderBadImage, u"Unknown format, tag=03334449"},
      {"song.m4a", tagged("\0\0\0\x20", 4), kLoaderBadImage, u"Unknown format, tag=20000000"},
      {"truncated.flac", tagged("fLaC", 4), kLoaderBadImage, u""},  // its metadata runs past the end
      {"movie.avi", riffAvi, kLoaderBadImage, u"Unknown format, tag=46464952"},
  };
  for (const auto& c : cases) {
    // Every file is 4096 bytes long, so only the tag and the bytes after it decide the result.
    const Opened o = OpenFile(folder, c.name, c.head, 4096);
    EXPECT_EQ(o.result, c.result) << c.name;
    EXPECT_EQ(o.text, c.text) << c.name;
  }
}

// A Monkey's Audio header: the descriptor layout from version 3980 on, else the old one.
struct ApeFile {
  // The version decides the layout: 3980 or above writes the descriptor layout, anything lower
  // writes the old 32-byte header.
  std::uint16_t version = 3990;
  std::uint16_t compressionLevel = 2000;
  // Only the old layout writes these bits: 0x04 adds a peak level, 0x10 a seek element count, and
  // 0x20 leaves out the stored WAV header.
  std::uint16_t flags = 0;  // old layout
  std::uint32_t blocksPerFrame = 73728;  // descriptor layout; the old one derives it
  std::uint32_t totalFrames = 0;
  std::uint32_t finalFrameBlocks = 0;
  std::uint32_t channels = 2, sampleRate = 44100, bits = 16;
  std::uint32_t wavHeaderBytes = 0;  // old layout
  std::vector<std::uint32_t> seekTable;
  // 0xFFFFFFFF means the size is 4 bytes per entry of seekTable. Any other value overrides it, so
  // a header can state a table larger or smaller than the entries it writes.
  std::uint32_t seekTableBytes = 0xFFFFFFFFu;  // default: the table's size

  // Descriptor layout: 8 bytes of tag, version and padding, 28 bytes of sizes, and a 16-byte MD5,
  // giving 52 bytes. A 24-byte header follows, then the table at offset 76. Old layout: 32 bytes,
  // then the optional fields, then the table.
  Bytes Header() const {
    Bytes b = {'M', 'A', 'C', ' '};
    auto u16 = [&b](std::uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const std::uint32_t tableBytes = seekTableBytes != 0xFFFFFFFFu ? seekTableBytes
                                                                    : static_cast<std::uint32_t>(4 * seekTable.size());
    u16(version);
    if (version >= 3980) {
      u16(0);
      // These are the descriptor's sizes: the descriptor itself (52), the header (24), the table
      // and the header data (0). The reader ignores the values that follow them.
      for (std::uint32_t v : {52u, 24u, tableBytes, 0u, 1000u, 0u, 0u}) u32(v);
      b.resize(b.size() + 16);  // MD5
      u16(compressionLevel), u16(0), u32(blocksPerFrame), u32(finalFrameBlocks), u32(totalFrames);
      u16(bits), u16(channels), u32(sampleRate);
    } else {
      // The 0 written after the WAV header size fills a field the reader does not take.
      u16(compressionLevel), u16(flags), u16(channels), u32(sampleRate), u32(wavHeaderBytes), u32(0);
      u32(totalFrames), u32(finalFrameBlocks);
      if (flags & 0x04) u32(0);  // peak level
      if (flags & 0x10) u32(tableBytes / 4);
      // When the encoder kept the WAV header, it sits between the optional fields and the seek
      // table. This is where ReadApeHeader looks for the table.
      if (!(flags & 0x20)) b.resize(b.size() + wavHeaderBytes);
    }
    for (std::uint32_t offset : seekTable) u32(offset);
    return b;
  }
};

// The offsets are 5000 bytes apart, so they rise in order and are never zero.
std::vector<std::uint32_t> FrameOffsets(std::uint32_t count, std::uint32_t first) {
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < count; ++i) offsets.push_back(first + 5000 * i);
  return offsets;
}

TEST(OpenAudioSource, MonkeysAudioSeekPointsAndLength) {
  TempFolder folder;
  constexpr std::uint64_t kFileBytes = 200000;
  ApeFile tenFrames;  // 3990: 10 frames of 73728 blocks, 1000 in the last
  tenFrames.totalFrames = 10;
  tenFrames.finalFrameBlocks = 1000;
  tenFrames.seekTable = FrameOffsets(10, 116);
  // entries is min(20, 64 / 4) = 16, while the total block count still uses all 20 frames: 19 ×
  // 73728 + 1000.
  ApeFile shortTable = tenFrames;  // 20 frames declared, 16 in the table
  shortTable.totalFrames = 20;
  shortTable.seekTable = FrameOffsets(16, 116);
  // The 30 zero slots after the 10 frames are never read, since entries is min(totalFrames, table
  // / 4) = 10. They still move the first frame to 52 + 24 + 160.
  ApeFile padded = tenFrames;  // a table with more slots than frames
  padded.seekTable.resize(40, 0);
  // The flags 0x16 include a peak level and a seek element count, so the header is 32 + 4 + 4
  // bytes. The table is 40 bytes and the 44-byte WAV header follows it, so the first frame is at
  // 124. The level 4000 is stored as 4000 / 1000 − 1 = 3.
  ApeFile old3900;  // the old layout with a peak level, a seek element count and a stored WAV header
  old3900.version = 3900;
  old3900.compressionLevel = 4000;
  old3900.flags = 0x16;
  old3900.totalFrames = 10;
  old3900.finalFrameBlocks = 25710;
  old3900.wavHeaderBytes = 44;
  old3900.seekTable = FrameOffsets(10, 124);
  // Version 3960 gives 294912 blocks per frame. A single frame means the total is just
  // finalFrameBlocks. The 0x20 flag and the missing seek element count put the first frame at 32 +
  // 4.
  ApeFile old3960 = old3900;  // one frame; no WAV header stored
  old3960.version = 3960;
  old3960.flags = 0x20;
  old3960.compressionLevel = 2000;
  old3960.totalFrames = 1;
  old3960.finalFrameBlocks = 162496;
  old3960.wavHeaderBytes = 0;
  old3960.seekTable = {88};

  const struct {
    const char* name;
    ApeFile file;
    std::uint32_t totalBlocks, blocksPerFrame, frameEntries, firstFrameOffset;
    std::uint16_t compressionLevel;
  } cases[] = {
      {"ten-frames", tenFrames, 9 * 73728 + 1000, 73728, 10, 116, 1},
      {"short-table", shortTable, 19 * 73728 + 1000, 73728, 16, 52 + 24 + 64, 1},
      {"padded-table", padded, 9 * 73728 + 1000, 73728, 10, 52 + 24 + 160, 1},
      {"old-3900", old3900, 9 * 73728 + 25710, 73728, 10, 32 + 4 + 4 + 40 + 44, 3},
      {"old-3960", old3960, 162496, 294912, 1, 32 + 4, 1},
  };
  for (const auto& c : cases) {
    const Opened o = OpenFile(folder, std::string(c.name) + ".ape", c.file.Header(), kFileBytes);
    ASSERT_EQ(o.result, kLoaderSuccess) << c.name << ": " << Utf16ToUtf8(o.text);
    EXPECT_EQ(o.source.imageKind, kImageKindMonkeysAudio);
    // There are 588 samples per sector, and a partial last sector is dropped.
    EXPECT_EQ(o.source.sectorCount, c.totalBlocks / 588) << c.name;
    ApeKindData kind;
    std::memcpy(&kind, o.kindData, sizeof(kind));
    EXPECT_EQ(kind.totalBlocks, c.totalBlocks) << c.name;
    EXPECT_EQ(kind.blocksPerFrame, c.blocksPerFrame) << c.name;
    EXPECT_EQ(kind.bytesPerFrame, c.blocksPerFrame * 4) << c.name;
    EXPECT_EQ(kind.firstFrameOffset, c.firstFrameOffset) << c.name;
    EXPECT_EQ(kind.formatVersion, c.file.version);
    EXPECT_EQ(kind.compressionLevel, c.compressionLevel) << c.name;
    EXPECT_EQ(kind.bitsPerSample, 16);
    EXPECT_EQ(kind.channels, 2);
    // The frame entries plus one closing entry, which holds the total block count and the file's
    // length (200000).
    ASSERT_EQ(kind.seekPointCount, c.frameEntries + 1) << c.name;
    ASSERT_EQ(o.seekPoints.size(), c.frameEntries + 1u);
    for (std::uint32_t i = 0; i < c.frameEntries; ++i) {
      EXPECT_EQ(o.seekPoints[i].firstSample, i * c.blocksPerFrame) << c.name << " " << i;
      EXPECT_EQ(o.seekPoints[i].byteOffset, c.file.seekTable[i]) << c.name << " " << i;
    }
    EXPECT_EQ(o.seekPoints.back().firstSample, c.totalBlocks) << c.name;
    EXPECT_EQ(o.seekPoints.back().byteOffset, kFileBytes) << c.name;
  }
}

// This covers the thresholds of ApeOldBlocksPerFrame. Versions 3950 and up give 294912, 3900 to
// 3949 give 73728, and 3800 to 3899 give 73728 only at level 4000 or above. Everything else gives
// 9216.
TEST(OpenAudioSource, OldMonkeysAudioBlocksPerFrame) {
  TempFolder folder;
  const struct {
    std::uint16_t version, compressionLevel;
    std::uint32_t blocksPerFrame;
  } cases[] = {{3970, 1000, 294912}, {3950, 2000, 294912}, {3940, 2000, 73728}, {3900, 1000, 73728},
               {3890, 4000, 73728}, {3800, 5000, 73728}, {3890, 3000, 9216}, {3700, 5000, 9216}};
  for (const auto& c : cases) {
    ApeFile file;
    file.version = c.version;
    file.compressionLevel = c.compressionLevel;
    file.totalFrames = 3;
    file.finalFrameBlocks = 100;
    file.seekTable = FrameOffsets(3, 44);
    // With flags 0 there is no seek element count, so the table is 3 × 4 bytes right after the
    // 32-byte header. The first frame therefore lands at 44.
    const Opened o = OpenFile(folder, "old.ape", file.Header(), 100000);
    ASSERT_EQ(o.result, kLoaderSuccess) << c.version;
    ApeKindData kind;
    std::memcpy(&kind, o.kindData, sizeof(kind));
    EXPECT_EQ(kind.blocksPerFrame, c.blocksPerFrame) << c.version << " level " << c.compressionLevel;
    // With three frames the total is two full frames plus the 100 blocks of the last frame.
    EXPECT_EQ(kind.totalBlocks, 2 * c.blocksPerFrame + 100) << c.version;
  }
}

TEST(OpenAudioSource, MonkeysAudioRefusals) {
  TempFolder folder;
  ApeFile good;
  good.totalFrames = 2;
  good.finalFrameBlocks = 500;
  good.seekTable = FrameOffsets(2, 84);
  ApeFile noTable = good;
  noTable.seekTable.clear();
  noTable.seekTableBytes = 0;
  ApeFile zeroOffset = good;
  zeroOffset.seekTable[1] = 0;
  ApeFile mono = good;
  mono.channels = 1;
  ApeFile old24Bit = good;
  old24Bit.version = 3950;
  old24Bit.flags = 0x08;
  // With zero frames there are zero entries, and the file is refused even though the header and
  // table can be read.
  ApeFile noFrames = good;  // a header without audio
  noFrames.totalFrames = 0;
  // 76 + 400000 table bytes exceed the 1000-byte file. The refusal comes before any read, even
  // though only 100 entries are written.
  ApeFile tableOutside = good;  // the table runs past the end of the file
  tableOutside.totalFrames = 100000;
  tableOutside.seekTable = FrameOffsets(100, 84);
  tableOutside.seekTableBytes = 400000;
  // One block over 73728 × 16 per frame must exceed kMaxApeBlocksPerFrame for this case to be
  // refused.
  ApeFile hugeFrames = good;  // frames past the insane level's 1179648 samples
  hugeFrames.blocksPerFrame = 73728 * 16 + 1;
  hugeFrames.finalFrameBlocks = 1000;

  const struct {
    const char* name;
    ApeFile file;
    int result;
    const char16_t* text;  // null: message 30
  } cases[] = {
      {"no-table", noTable, kLoaderBadImage, u"No seek table"},
      {"zero-offset", zeroOffset, kLoaderBadImage, u""},
      {"no-frames", noFrames, kLoaderBadImage, u""},
      {"table-outside", tableOutside, kLoaderBadImage, u""},
      {"huge-frames", hugeFrames, kLoaderBadImage, u""},
      {"mono", mono, kLoaderUnsupportedAudio, nullptr},
      {"old-24-bit", old24Bit, kLoaderUnsupportedAudio, nullptr},
  };
  for (const auto& c : cases) {
    const Opened o = OpenFile(folder, std::string(c.name) + ".ape", c.file.Header(), 1000);
    EXPECT_EQ(o.result, c.result) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(o.text, c.text) << c.name;
    } else {
      EXPECT_TRUE(o.text.starts_with(u"This file format is not supported.")) << c.name;
    }
    // Each refusal returns before CopyToHeapBlock, so no seek point block is left behind.
    EXPECT_TRUE(o.seekPoints.empty()) << c.name << ": nothing is left for the caller to free";
  }
}

// ReadFile returns 10 of the 44 bytes asked for, and the message reports both counts.
TEST(OpenAudioSource, FileShorterThanTheHeader) {
  TempFolder folder;
  const Opened o = OpenFile(folder, "short.wav", Bytes(10, 'R'), 10);
  EXPECT_EQ(o.result, kLoaderBadImage);
  EXPECT_TRUE(o.text.starts_with(u"Read file error (10,44), errorcode=")) << Utf16ToUtf8(o.text);
}

}  // namespace
}  // namespace nimbrova
