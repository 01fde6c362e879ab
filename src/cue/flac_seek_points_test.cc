// The FLAC branch of the audio source on files made by the reference encoder: the seek
// points, the cache that spares the next mount its scan, and the scan's cancellation.
#include "cue/audio_source.h"

#include "common/bytes.h"
#include "common/strings.h"
#include "cue/seek_cache.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "loader/test_files.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

using testing_files::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// Counts the scans shown, and cancels them when asked to.
struct ScanSpy {
  // These counters are static so the plain function pointers in kSpyDisplay can reach them. They
  // outlive each test, so SetUp resets them.
  static inline int shown = 0;
  static inline int closed = 0;
  static inline bool cancel = false;
  static void Show(SeekScanProgress* progress) {
    ++shown;
    // Setting the flag from inside Show makes the scan give up.
    // CancelledScanMountsNothingAndCachesNothing then expects a silent failure and no cache.
    if (cancel) progress->cancelled = 1;
  }
  static void Close(SeekScanProgress*) { ++closed; }
};
// SetUp installs this display and TearDown removes it, so every Open in these tests reports its
// scan here.
constexpr SeekProgressDisplay kSpyDisplay{&ScanSpy::Show, &ScanSpy::Close};

// Every test gets a system root of its own, so the cache starts empty and stays in it.
class FlacSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NIMBROVA_ROOT", folder_.Path("root").c_str(), 1);
    std::filesystem::create_directories(folder_.Path("root"));
    ScanSpy::shown = ScanSpy::closed = 0;
    ScanSpy::cancel = false;
    SetSeekProgressDisplay(&kSpyDisplay);
  }
  void TearDown() override {
    SetSeekProgressDisplay(nullptr);
    ::unsetenv("NIMBROVA_ROOT");
  }

  // Seconds of noisy stereo that compresses a little, from a seed, written as raw PCM and
  // encoded by flac with the given options.
  std::string MakeFlac(const std::string& name, int seconds, unsigned seed, const std::string& options) {
    // The PCM goes to a side file, which is removed once flac has encoded it.
    const std::string raw = folder_.Path(name + ".raw");
    {
      std::mt19937 random(seed);
      std::normal_distribution<double> noise(0.0, 2000.0);
      // Left and right samples are interleaved, so 20 seconds gives 20 × 44100 × 2 = 1,764,000
      // values.
      std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * 44100 * 2);
      double left = 0, right = 0;
      for (std::size_t i = 0; i < samples.size(); i += 2) {
        // Each channel keeps 0.95 of its last value plus a new Gaussian draw. Neighbouring samples
        // therefore correlate and the encoder finds some redundancy, and the same seed always
        // yields the same audio.
        left = 0.95 * left + noise(random);
        right = 0.95 * right + noise(random);
        // The running sum can drift past the 16-bit range, so it is clamped before the conversion.
        samples[i] = static_cast<std::int16_t>(std::clamp(left, -32768.0, 32767.0));
        samples[i + 1] = static_cast<std::int16_t>(std::clamp(right, -32768.0, 32767.0));
      }
      std::ofstream out(raw, std::ios::binary);
      // The byte count is samples.size() × 2, one int16 per value.
      out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    }
    const std::string flac = folder_.Path(name);
    // The raw-format flags tell flac the layout the loop wrote. Single quotes keep the paths whole
    // for the shell.
    const std::string command = "flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                                "--sample-rate=44100 " + options + " -o '" + flac + "' '" + raw + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(raw);
    return flac;
  }

  // STREAMINFO's MD5 cleared, as an encoder that computed none leaves it.
  static void ClearMd5(const std::string& flac) {
    std::fstream file(flac, std::ios::in | std::ios::out | std::ios::binary);
    // The 4 bytes of "fLaC" and the 4-byte block header reach STREAMINFO. Its MD5 follows 18 bytes
    // of block sizes, frame sizes, rate and sample count.
    file.seekp(8 + 18);
    const char zeros[16] = {};
    file.write(zeros, sizeof(zeros));
  }

  // SeekTableCachePath returns UTF-16, and the conversion lets std::filesystem check the same file
  // the loader uses.
  std::string CacheFile(const std::uint8_t (&md5)[16]) const { return Utf16ToUtf8(SeekTableCachePath(md5)); }

  TempFolder folder_;
};

struct Opened {
  int result = -1;
  AudioSource source;
  std::u16string text;
  FlacKindData kind{};
  std::vector<SeekPoint> seekPoints;
};

// Opens the file the loader's way and returns the result, the message and copies of the FLAC
// description. The tests can then compare mounts after the mount info is released.
Opened Open(const std::string& path) {
  Opened out;
  const std::u16string wide = Utf8ToUtf16(path);
  const os::Handle file = os::CreateFileW(wide.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  EXPECT_NE(file, os::kInvalidHandle) << path;
  MountInfo info{};
  char16_t text[kErrorTextUnits] = {};
  // The text buffer starts zeroed, so an empty string results when no message is written.
  out.result = OpenAudioSource(&info, file, wide.c_str(), text, &out.source);
  out.text = text;
  if (out.result == kLoaderSuccess) {
    std::int64_t position = -1;
    // Moving by zero from the current position only reads where the pointer is.
    EXPECT_TRUE(os::SetFilePointerEx(file, 0, &position, os::kFileCurrent));
    EXPECT_EQ(position, 0) << "the adapter reads the file from its start";
  }
  // This copy runs even on failure. Because info was zero-initialized, a refusal that leaves it
  // untouched yields no seek points.
  std::memcpy(&out.kind, info.kindData, sizeof(out.kind));
  if (out.kind.seekPoints != 0) {
    const SeekPoint* points = BlockAt<SeekPoint>(out.kind.seekPoints);
    out.seekPoints.assign(points, points + out.kind.seekPointCount);
  }
  // The points were copied out above, so the mount info can be released before returning.
  ReleaseMountInfo(&info);
  os::CloseHandle(file);
  return out;
}

// The MD5 of a FLAC file's STREAMINFO.
void ReadMd5(const std::string& flac, std::uint8_t (&md5)[16]) {
  std::ifstream file(flac, std::ios::binary);
  file.seekg(8 + 18);
  file.read(reinterpret_cast<char*>(md5), 16);
}

TEST_F(FlacSourceTest, AlbumIsDescribedWithThinnedSeekPointsAndCachedForTheNextMount) {
  const std::string flac = MakeFlac("album.flac", 20, 1, "-5");
  const Opened first = Open(flac);
  ASSERT_EQ(first.result, kLoaderSuccess) << Utf16ToUtf8(first.text);
  EXPECT_EQ(ScanSpy::shown, 1);
  EXPECT_EQ(ScanSpy::closed, 1);
  EXPECT_EQ(first.source.imageKind, kImageKindFlac);
  // A CD sector holds 588 stereo samples, so 20 × 44100 = 882000 samples make 1500 sectors.
  EXPECT_EQ(first.source.sectorCount, 20u * 44100 / 588);
  EXPECT_EQ(first.kind.sampleRate, 44100u);
  EXPECT_EQ(first.kind.channels, 2u);
  EXPECT_EQ(first.kind.bitsPerSample, 16u);
  EXPECT_EQ(first.kind.blockSize, 4096u);
  const std::uint64_t totalSamples = first.kind.totalSamples;  // a packed field: copied, not bound
  EXPECT_EQ(totalSamples, 20u * 44100);
  EXPECT_EQ(first.kind.seekPointSpacing, 10);
  // 216 frames and the closing entry: every tenth frame, then the closing entry.
  const std::uint32_t frames = (20 * 44100 + 4095) / 4096;
  // There are (882000 + 4095) / 4096 = 216 frames, the last one partial. Points sit at frames 0,
  // 10, …, 210, which makes 22, plus the closing entry: (10 + 216 + 1 - 2) / 10 + 1 = 23.
  ASSERT_EQ(first.seekPoints.size(), (10 + frames + 1 - 2) / 10 + 1);
  for (std::size_t i = 0; i + 1 < first.seekPoints.size(); ++i) {
    // With fixed blocks of 4096, point i starts at frame 10i. For i = 21 that is sample 860160.
    EXPECT_EQ(first.seekPoints[i].firstSample, i * 10 * 4096) << i;
  }
  // The closing entry marks the end of the audio. Its first sample equals the sample count and its
  // byte offset equals the file size, which CachedFramesMatchFile also demands of a cached table.
  EXPECT_EQ(first.seekPoints.back().firstSample, 20u * 44100);
  EXPECT_EQ(first.seekPoints.back().byteOffset, std::filesystem::file_size(flac));

  std::uint8_t md5[16];
  ReadMd5(flac, md5);
  ASSERT_TRUE(std::filesystem::exists(CacheFile(md5)));
  const Opened second = Open(flac);
  ASSERT_EQ(second.result, kLoaderSuccess);
  EXPECT_EQ(ScanSpy::shown, 1) << "the second mount is served from the cache, without a scan";
  // The points are compared byte for byte, 8 bytes per point.
  EXPECT_EQ(std::memcmp(second.seekPoints.data(), first.seekPoints.data(), first.seekPoints.size() * 8), 0);
  EXPECT_EQ(second.seekPoints.size(), first.seekPoints.size());
}

// The cache file name comes only from the MD5, so files sharing an MD5 share one cache file. Each
// mount must therefore check the cached frames against its own file.
TEST_F(FlacSourceTest, CachedFramesOfOtherFilesWithTheSameMd5AreNotTrusted) {
  // The same audio at two levels shares its MD5; so do all files without one.
  const struct {
    const char* name;
    std::string first, second;
  } cases[] = {
      {"two levels", MakeFlac("fast.flac", 6, 2, "-0"), MakeFlac("best.flac", 6, 2, "-8")},
      {"no MD5", MakeFlac("a.flac", 6, 3, "-5"), MakeFlac("b.flac", 7, 4, "-5")},
  };
  // Both "no MD5" files now carry the same cleared MD5, although their audio and length differ.
  ClearMd5(cases[1].first);
  ClearMd5(cases[1].second);
  for (const auto& c : cases) {
    std::uint8_t md5a[16], md5b[16];
    ReadMd5(c.first, md5a);
    ReadMd5(c.second, md5b);
    // The case only tests anything if the pair really maps to one cache path.
    ASSERT_EQ(std::memcmp(md5a, md5b, 16), 0) << c.name;
    // The counter is reset per case, so 2 means one scan for each file of the pair.
    ScanSpy::shown = 0;
    const Opened first = Open(c.first);
    ASSERT_EQ(first.result, kLoaderSuccess) << c.name;
    const Opened second = Open(c.second);
    ASSERT_EQ(second.result, kLoaderSuccess) << c.name;
    EXPECT_EQ(ScanSpy::shown, 2) << c.name << ": the second file is scanned";
    // Its own frames: what a scan of it alone finds.
    std::filesystem::remove(CacheFile(md5b));
    // With the shared cache file gone, this Open scans the second file alone. That gives the
    // reference its earlier mount must equal.
    const Opened alone = Open(c.second);
    ASSERT_EQ(alone.seekPoints.size(), second.seekPoints.size()) << c.name;
    EXPECT_EQ(std::memcmp(alone.seekPoints.data(), second.seekPoints.data(), alone.seekPoints.size() * 8), 0)
        << c.name;
    // A closing offset equal to this file's size shows the table describes the second file, not
    // the first.
    EXPECT_EQ(second.seekPoints.back().byteOffset, std::filesystem::file_size(c.second)) << c.name;
  }
}

TEST_F(FlacSourceTest, DamagedCacheLeadsToANewScanThatRewritesIt) {
  const std::string flac = MakeFlac("album.flac", 5, 5, "-5");
  ASSERT_EQ(Open(flac).result, kLoaderSuccess);
  std::uint8_t md5[16];
  ReadMd5(flac, md5);
  const std::string cache = CacheFile(md5);
  std::vector<char> good;
  {
    std::ifstream in(cache, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Byte 57 must exist. Entries start at 0x30, so that byte falls inside the second seek point.
  ASSERT_GT(good.size(), 60u);
  {
    std::fstream file(cache, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(57);
    // Scrambling is an XOR, so flipping bit 0x10 of the stored byte flips the same bit of the
    // plain entry. The CRC then no longer matches, and DecodeSeekTableCache rejects the file.
    file.put(static_cast<char>(good[57] ^ 0x10));
  }
  ScanSpy::shown = 0;
  ASSERT_EQ(Open(flac).result, kLoaderSuccess);
  EXPECT_EQ(ScanSpy::shown, 1);
  std::ifstream in(cache, std::ios::binary);
  const std::vector<char> rewritten(std::istreambuf_iterator<char>(in), {});
  // Encoding the same points and MD5 is deterministic, so the rescan writes back identical bytes.
  EXPECT_EQ(rewritten, good);
}

TEST_F(FlacSourceTest, CancelledScanMountsNothingAndCachesNothing) {
  const std::string flac = MakeFlac("album.flac", 5, 6, "-5");
  ScanSpy::cancel = true;
  const Opened cancelled = Open(flac);
  EXPECT_EQ(cancelled.result, kLoaderSilentFailure);
  EXPECT_EQ(cancelled.text, u"");
  EXPECT_EQ(ScanSpy::closed, 1);
  std::uint8_t md5[16];
  ReadMd5(flac, md5);
  EXPECT_FALSE(std::filesystem::exists(CacheFile(md5)));
  // The cache folder holds neither the cache file nor a ".tmp" file left over from a save.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(CacheFile(md5)).parent_path()))
      << "no temporary file is left either";
  ScanSpy::cancel = false;
  // Nothing was cached, so this mount scans again. The counter reaches 2 because the cancelled
  // scan was also shown.
  EXPECT_EQ(Open(flac).result, kLoaderSuccess);
  EXPECT_EQ(ScanSpy::shown, 2) << "the next mount scans again";
}

// "fLaC" and one STREAMINFO block, the last one.
Bytes StreamInfoFile(std::uint32_t minBlock, std::uint32_t maxBlock, std::uint32_t rate, std::uint32_t channels,
                     std::uint32_t bits) {
  // 0x80 is the last-block flag with block type 0, STREAMINFO, followed by its 24-bit big-endian
  // length of 34.
  Bytes b = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  Bytes info(34, 0);
  info[0] = static_cast<std::uint8_t>(minBlock >> 8), info[1] = static_cast<std::uint8_t>(minBlock);
  info[2] = static_cast<std::uint8_t>(maxBlock >> 8), info[3] = static_cast<std::uint8_t>(maxBlock);
  // rate (20 bits), channels - 1 (3), bits - 1 (5), total samples (36): 100000.
  const std::uint64_t packed = (std::uint64_t{rate} << 44) | (std::uint64_t{channels - 1} << 41) |
                               (std::uint64_t{bits - 1} << 36) | 100000;
  // The 64-bit field is stored big-endian at bytes 10 to 17 of STREAMINFO, after the block sizes
  // and the frame sizes left at zero.
  for (int i = 0; i < 8; ++i) info[10 + i] = static_cast<std::uint8_t>(packed >> (56 - 8 * i));
  b.insert(b.end(), info.begin(), info.end());
  // Zeros follow, so the first frame would begin after the 42-byte header, at byte 42, where there
  // is no sync code.
  b.resize(64, 0);
  return b;
}

TEST_F(FlacSourceTest, Refusals) {
  // 0x81 is the last-block flag with type 1, PADDING, of length 4, so no STREAMINFO ever appears.
  Bytes noStreamInfo = {'f', 'L', 'a', 'C', 0x81, 0, 0, 4, 0, 0, 0, 0};  // one PADDING block
  noStreamInfo.resize(64, 0);
  const struct {
    const char* name;
    Bytes head;
    std::uint64_t size;
    int result;
    const char16_t* text;  // null: message 30
  } cases[] = {
      {"variable", StreamInfoFile(1152, 4608, 44100, 2, 16), 4096, kLoaderBadImage, u"variable-size blocks"},
      {"block-size-0", StreamInfoFile(0, 0, 44100, 2, 16), 4096, kLoaderBadImage, u""},
      {"no-streaminfo", noStreamInfo, 4096, kLoaderBadImage, u""},
      {"24-bit", StreamInfoFile(4096, 4096, 44100, 2, 24), 4096, kLoaderUnsupportedAudio, nullptr},
      {"48k", StreamInfoFile(4096, 4096, 48000, 2, 16), 4096, kLoaderUnsupportedAudio, nullptr},
      {"mono", StreamInfoFile(4096, 4096, 44100, 1, 16), 4096, kLoaderUnsupportedAudio, nullptr},
      {"4-GiB", StreamInfoFile(4096, 4096, 44100, 2, 16), std::uint64_t{1} << 32, kLoaderSystemError,
       u"File too large"},
      // Zeros where the first frame should begin.
      {"no-frames", StreamInfoFile(4096, 4096, 44100, 2, 16), 4096, kLoaderBadImage, u""},
  };
  for (const auto& c : cases) {
    const std::u16string path = folder_.Make(std::string(c.name) + ".flac", c.size, {{0, c.head}});
    const Opened o = Open(Utf16ToUtf8(path));
    EXPECT_EQ(o.result, c.result) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(o.text, c.text) << c.name;
    } else {
      // Cases with null text check only the start of the unsupported-format message.
      EXPECT_TRUE(o.text.starts_with(u"This file format is not supported.")) << c.name;
    }
    // A refused file must leave no seek points behind.
    EXPECT_TRUE(o.seekPoints.empty()) << c.name;
  }
}

}  // namespace
}  // namespace nimbrova
