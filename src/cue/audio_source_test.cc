#include "cue/audio_source.h"

#include "common/strings.h"
#include "loader/loader.h"
#include "cue/wav_test_header.h"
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

struct Opened {
  int result = -1;
  AudioSource source;
  std::u16string text;
  std::u16string path;
};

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
  os::CloseHandle(file);
  out.text = text;
  return out;
}

TEST(OpenAudioSource, CdAudioWav) {
  TempFolder folder;
  const struct {
    std::uint32_t dataBytes;
    std::uint64_t fileBytes;
    std::uint32_t sectors;
  } cases[] = {
      {2352 * 10, 44 + 2352 * 10, 10},
      {2352 * 10 + 2351, 44 + 2352 * 10 + 2351, 10},  // a partial last sector is dropped
      {2351, 44 + 2351, 0},
      {2352 * 10, 44 + 2352 * 4, 4},                  // a header that promises more than is stored
      {0xFFFFFFFFu, 44 + 2352 * 3, 3},                // written to a pipe: size unknown
  };
  for (const auto& c : cases) {
    const Opened o = OpenFile(folder, "a.wav", WavHeader(2, 44100, 16, c.dataBytes), c.fileBytes);
    EXPECT_EQ(o.result, kLoaderSuccess) << c.dataBytes;
    EXPECT_EQ(o.source.imageKind, kImageKindWav);
    EXPECT_EQ(o.source.sectorCount, c.sectors) << c.dataBytes;
  }
}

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
  auto tagged = [](const char* tag, std::size_t length) {
    Bytes b(64, 0x11);
    std::memcpy(b.data(), tag, length);
    return b;
  };
  Bytes riffAvi = WavHeader(2, 44100, 16, 2352);
  std::memcpy(riffAvi.data() + 8, "AVI ", 4);
  Bytes extensible = WavHeader(2, 44100, 16, 2352);
  StoreLE32(extensible.data() + 16, 40);
  Bytes listFirst = WavHeader(2, 44100, 16, 2352);
  std::memcpy(listFirst.data() + 36, "LIST", 4);
  Bytes wavPack3 = WavHeader(2, 44100, 16, 2352);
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
      {"song.flac", tagged("fLaC", 4), kLoaderBadImage, u"Unknown format, tag=43614C66"},  // not read yet
      {"song.ape", tagged("MAC ", 4), kLoaderBadImage, u"Unknown format, tag=2043414D"},   // not read yet
      {"movie.avi", riffAvi, kLoaderBadImage, u"Unknown format, tag=46464952"},
      {"extensible.wav", extensible, kLoaderBadImage,
       u"Unsupported WAV layout: the samples must start at byte 44"},
      {"list.wav", listFirst, kLoaderBadImage, u"Unsupported WAV layout: the samples must start at byte 44"},
  };
  for (const auto& c : cases) {
    const Opened o = OpenFile(folder, c.name, c.head, 4096);
    EXPECT_EQ(o.result, c.result) << c.name;
    EXPECT_EQ(o.text, c.text) << c.name;
  }
}

TEST(OpenAudioSource, FileShorterThanTheHeader) {
  TempFolder folder;
  const Opened o = OpenFile(folder, "short.wav", Bytes(10, 'R'), 10);
  EXPECT_EQ(o.result, kLoaderBadImage);
  EXPECT_TRUE(o.text.starts_with(u"Read file error (10,44), errorcode=")) << Utf16ToUtf8(o.text);
}

}  // namespace
}  // namespace nimbrova
