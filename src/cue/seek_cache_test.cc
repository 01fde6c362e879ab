/*
 * Tests for the seek table cache and for CachedFramesMatchFile. The fixture cases save, load and
 * break cache files inside a temporary folder per case, with the environment pointed there by
 * SetUp and cleared by TearDown. Resealed lets one damaged image break exactly one rule while its
 * CRC stays valid. The FLAC case runs the external flac encoder through std::system, so the
 * program must be on the shell's path. It reads STREAMINFO and SEEKTABLE itself to get the frame
 * entries expected for two encodings of the same audio.
 */
#include "cue/seek_cache.h"

#include "common/bytes.h"
#include "common/crc.h"
#include "common/strings.h"
#include "cue/wav_test_header.h"
#include "loader/test_files.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

namespace fs = std::filesystem;
using testing_files::TempFolder;
using Bytes = std::vector<std::uint8_t>;
using Md5 = std::uint8_t[16];

// No two bytes are alike, so the expected file name shows both the byte order and the upper-case
// hex digits.
constexpr Md5 kMd5 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr Md5 kZeroMd5 = {};
// Three frame entries and the closing entry {10000, 41000}, so an encoded image is 48 + 8 * 4 = 80
// bytes, as asserted in LoadRefusesEveryDamagedFile.
const std::vector<SeekPoint> kEntries = {{0, 8272}, {4096, 21001}, {8192, 35555}, {10000, 41000}};

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates, so a shorter image fully replaces a longer one written to the same path by an earlier
// loop step.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each case has its own system root, so the common application data folder is
// <root>/cache; the user's folder, where a failure would fall back to, is in the temporary
// folder too, so nothing outside it is touched.
class SeekCacheTest : public ::testing::Test {
 protected:
  // Both folders exist before any path is resolved, but the cache subfolders do not;
  // SeekTableCachePath must create them, which the first case checks.
  void SetUp() override {
    fs::create_directory(folder_.Path("root"));
    fs::create_directory(folder_.Path("user"));
    ::setenv("NIMBROVA_ROOT", folder_.Path("root").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", folder_.Path("user").c_str(), 1);
  }
  // Unsetting keeps later tests from resolving paths into this case's temporary folder.
  void TearDown() override {
    ::unsetenv("NIMBROVA_ROOT");
    ::unsetenv("XDG_CACHE_HOME");
  }

  fs::path CacheFolder() const { return fs::path(folder_.Path("root")) / "cache" / "Nimbrova Lite" / "seektable"; }
  fs::path CacheFile(const Md5& md5) const { return CacheFolder() / Utf16ToUtf8(SeekTableCacheFileName(md5)); }

  // The order of directory_iterator is unspecified, so callers only compare against a single name
  // or a count.
  std::vector<std::string> CacheFolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(CacheFolder())) names.push_back(entry.path().filename().string());
    return names;
  }

  TempFolder folder_;
};

TEST_F(SeekCacheTest, FileNameIsTheMd5InUpperCaseHex) {
  EXPECT_EQ(SeekTableCacheFileName(kMd5), u"F0123456789ABCDEFFEDCBA9876543210.kwt");
  EXPECT_EQ(SeekTableCacheFileName(kZeroMd5), u"F00000000000000000000000000000000.kwt");
  // Compares the UTF-16 path with the expected one converted to UTF-8.
  EXPECT_EQ(Utf16ToUtf8(SeekTableCachePath(kMd5)), CacheFile(kMd5).string());
  EXPECT_TRUE(fs::is_directory(CacheFolder())) << "the folders are created with the path";
}

TEST_F(SeekCacheTest, SavedFileHoldsTheLayoutAndLoadsBack) {
  // The total 0x1'0000'2710 has a bit above 32, so only 0x2710 = 10000 may reach the file.
  ASSERT_TRUE(SaveSeekTableCache(kEntries, kMd5, 4096, 14000, 0x1'0000'2710u));
  const Bytes image = ReadBytes(CacheFile(kMd5));
  ASSERT_EQ(image.size(), 48u + 8 * kEntries.size());

  // The plain body, worked out field by field.
  Bytes body(image.size() - 8, 0);
  // Body offsets are file offsets minus 8: the count at 0x08 lands at 0x00, the MD5 at 0x20 at
  // 0x18, and the entries at 0x30 at 0x28.
  StoreLE32(&body[0x00], 4);
  StoreLE32(&body[0x04], 4096);
  StoreLE32(&body[0x08], 14000);
  StoreLE32(&body[0x0C], 0x2710);  // the low 32 bits of the total samples
  std::memcpy(&body[0x18], kMd5, 16);
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    StoreLE32(&body[0x28 + 8 * i], kEntries[i].firstSample);
    StoreLE32(&body[0x2C + 8 * i], kEntries[i].byteOffset);
  }
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{'0', 'T', 'W', 'K'}));
  EXPECT_EQ(LoadLE32(&image[4]), Crc32Mpeg2(body.data(), body.size())) << "the CRC is of the plain body, stored plain";
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Body byte i sits at file byte 8 + i, so it takes key byte i mod 16.
    ASSERT_EQ(image[8 + i], body[i] ^ kSeekCacheKey[i % 16]) << "byte " << 8 + i;
  }

  const auto loaded = LoadSeekTableCache(kMd5);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), kEntries.size());
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    EXPECT_EQ((*loaded)[i].firstSample, kEntries[i].firstSample);
    EXPECT_EQ((*loaded)[i].byteOffset, kEntries[i].byteOffset);
  }
  // After the rename only the final name is left in the folder.
  EXPECT_EQ(CacheFolderNames(), std::vector<std::string>{CacheFile(kMd5).filename().string()})
      << "no temporary file is left";
}

TEST_F(SeekCacheTest, SavingAgainReplacesTheFile) {
  // Four entries are saved first, then two; a loaded size of 2 and an offset of 900 show that the
  // second save replaced the file rather than merging with it.
  ASSERT_TRUE(SaveSeekTableCache(kEntries, kZeroMd5, 4096, 0, 10000));
  const std::vector<SeekPoint> other = {{0, 100}, {1152, 900}};
  ASSERT_TRUE(SaveSeekTableCache(other, kZeroMd5, 1152, 0, 1152));
  const auto loaded = LoadSeekTableCache(kZeroMd5);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[1].byteOffset, 900u);
  // One name also shows the rename over an existing file left no temporary file.
  EXPECT_EQ(CacheFolderNames().size(), 1u);
}

TEST_F(SeekCacheTest, FailedRenameLeavesNoTemporaryFile) {
  // A folder where the cache file belongs: the temporary file is written, the rename fails.
  fs::create_directories(CacheFile(kMd5));
  // A directory stands at the cache file's name, so the rename into place fails.
  EXPECT_FALSE(SaveSeekTableCache(kEntries, kMd5, 4096, 0, 10000));
  // Only that directory remains; the temporary file was deleted.
  EXPECT_EQ(CacheFolderNames(), std::vector<std::string>{CacheFile(kMd5).filename().string()});
  EXPECT_FALSE(LoadSeekTableCache(kMd5).has_value());
}

TEST_F(SeekCacheTest, NothingToSaveWritesNothing) {
  // With no entries the image is empty, so nothing is written and the save reports false.
  EXPECT_FALSE(SaveSeekTableCache({}, kMd5, 4096, 0, 0));
  EXPECT_FALSE(fs::exists(CacheFile(kMd5)));
}

// Unscrambles an image, lets a change work on the plain bytes, then seals it again with a
// fresh CRC, so that a case breaks one rule only.
Bytes Resealed(Bytes image, const std::function<void(Bytes&)>& change) {
  // The same indexing as the file: byte i uses key byte (i - 8) mod 16.
  for (std::size_t i = 8; i < image.size(); ++i) image[i] ^= kSeekCacheKey[(i - 8) % 16];
  change(image);
  // The CRC is taken after the change and up to the new end, so resized images get a valid CRC
  // too.
  StoreLE32(&image[4], Crc32Mpeg2(image.data() + 8, image.size() - 8));
  for (std::size_t i = 8; i < image.size(); ++i) image[i] ^= kSeekCacheKey[(i - 8) % 16];
  return image;
}

TEST_F(SeekCacheTest, LoadRefusesEveryDamagedFile) {
  // A total of 10000 fits in 32 bits, so nothing is lost from it.
  const Bytes good = EncodeSeekTableCache(kEntries, kMd5, {4096, 14000, 10000});
  ASSERT_EQ(good.size(), 80u);
  // Flips one bit without resealing; the offsets hit the count (8), an MD5 byte (0x27), the
  // closing entry's last byte (79), the stored CRC (5) and the signature (0).
  const auto flipped = [&](std::size_t offset) {
    Bytes image = good;
    image[offset] ^= 0x10;
    return image;
  };
  // The case for count 0x20000000 needs 0x20000000 * 8 = 2^32 bytes, which is 0 when computed in
  // 32 bits; 5 entries need 88 bytes of an 80-byte image.
  const struct {
    const char* defect;
    Bytes image;
  } cases[] = {
      {"bit flipped in the count", flipped(8)},
      {"bit flipped in the MD5", flipped(0x27)},
      {"bit flipped in the last entry", flipped(79)},
      {"bit flipped in the stored CRC", flipped(5)},
      {"wrong signature", flipped(0)},
      {"empty", {}},
      {"shorter than the header", Bytes(good.begin(), good.begin() + 44)},
      {"last entry cut off", Bytes(good.begin(), good.end() - 8)},
      {"length not a multiple of 4", Resealed(good, [](Bytes& b) { b.resize(b.size() + 2); })},
      {"no entries", Resealed(good, [](Bytes& b) { StoreLE32(&b[8], 0); })},
      {"more entries than the file holds", Resealed(good, [](Bytes& b) { StoreLE32(&b[8], 5); })},
      {"count that overflows 32 bits times 8", Resealed(good, [](Bytes& b) { StoreLE32(&b[8], 0x20000000); })},
      {"another MD5", Resealed(good, [](Bytes& b) { b[0x2F] ^= 1; })},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same cache file before loading it.
    WriteBytes(CacheFile(kMd5), c.image);
    EXPECT_FALSE(LoadSeekTableCache(kMd5).has_value()) << c.defect;
  }

  // The same sealing with trailing bytes after the entries is accepted, so the cases
  // above fail for their defect and not for the resealing.
  WriteBytes(CacheFile(kMd5), Resealed(good, [](Bytes& b) { b.resize(b.size() + 4); }));
  EXPECT_TRUE(LoadSeekTableCache(kMd5).has_value());
  fs::remove(CacheFile(kMd5));
  EXPECT_FALSE(LoadSeekTableCache(kMd5).has_value()) << "no file";
  // The name is right for the zero MD5, but the MD5 stored inside is kMd5.
  WriteBytes(CacheFile(kZeroMd5), good);
  EXPECT_FALSE(LoadSeekTableCache(kZeroMd5).has_value()) << "a file under the name of another MD5";
}

// A FLAC file made by the flac encoder, and the frames its seek table points at: the
// STREAMINFO and SEEKTABLE blocks are read here on their own (RFC 9639, 8.2 and 8.5).
struct EncodedFlac {
  std::u16string path;
  std::uint64_t fileSize = 0;
  std::uint32_t blockSize = 0;
  Bytes md5;
  std::vector<SeekPoint> entries;  // the seek points' frames, then the closing entry
};

// Walks the metadata blocks after "fLaC": each header byte has the last-block flag in its top bit
// and the type in the low 7 bits, followed by a 24-bit big-endian length.
EncodedFlac ReadEncodedFlac(const std::string& path) {
  EncodedFlac flac;
  flac.path = Utf8ToUtf16(path);
  const Bytes bytes = ReadBytes(path);
  flac.fileSize = bytes.size();
  EXPECT_TRUE(bytes.size() > 4 && std::memcmp(bytes.data(), "fLaC", 4) == 0) << path;
  std::uint64_t totalSamples = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> points;  // sample, offset from the first frame
  std::size_t at = 4;
  bool last = false;
  while (!last && at + 4 <= bytes.size()) {
    last = (bytes[at] & 0x80) != 0;
    const int type = bytes[at] & 0x7F;
    const std::size_t length = LoadBE24(&bytes[at + 1]);
    const std::uint8_t* block = &bytes[at + 4];
    if (type == 0) {
      // Bytes 2-3 of STREAMINFO hold the maximum block size.
      flac.blockSize = LoadBE16(block + 2);
      // The 36-bit total runs from the low nibble of byte 13 through byte 17, with the MD5 in
      // bytes 18 to 33.
      totalSamples = ((std::uint64_t{block[13]} & 0x0F) << 32) | LoadBE32(block + 14);
      flac.md5.assign(block + 18, block + 34);
    } else if (type == 3) {
      // Seek points are 18 bytes each: sample number, offset, frame samples; an all-ones sample
      // marks a placeholder and is skipped.
      for (std::size_t p = 0; p + 18 <= length; p += 18) {
        const std::uint64_t sample = LoadBE64(block + p);
        if (sample != ~std::uint64_t{0}) points.emplace_back(sample, LoadBE64(block + p + 8));
      }
    }
    // After the last block, `at` is the offset of the first frame, which the seek table's offsets
    // are relative to.
    at += 4 + length;
  }
  for (const auto& [sample, offset] : points) {
    // Truncated to 32 bits, like the cache entries.
    flac.entries.push_back({static_cast<std::uint32_t>(sample), static_cast<std::uint32_t>(at + offset)});
  }
  // The closing entry pairs the total samples with the file size, which CachedFramesMatchFile
  // compares with the file's size.
  flac.entries.push_back({static_cast<std::uint32_t>(totalSamples), static_cast<std::uint32_t>(flac.fileSize)});
  return flac;
}

// Three seconds of two-channel 16-bit audio in a WAV file.
std::string MakeWav(const TempFolder& folder) {
  // 132300 frames of 4 bytes give 529200 bytes of data.
  const std::uint32_t frames = 44100 * 3;
  Bytes wav = testing_files::WavHeader(2, 44100, 16, frames * 4);
  std::uint32_t noise = 1;
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The left channel is a ramp plus the top byte of a linear congruential sequence, so the two
    // levels compress it to different frame sizes.
    noise = noise * 1103515245u + 12345u;
    const auto left = static_cast<std::uint16_t>(((i * 37) % 4000) + (noise >> 24));
    const auto right = static_cast<std::uint16_t>((i * 11) % 3000);
    // Each frame is two 16-bit little-endian samples, left then right.
    wav.insert(wav.end(), {static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(left >> 8),
                           static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(right >> 8)});
  }
  WriteBytes(folder.Path("audio.wav"), wav);
  return folder.Path("audio.wav");
}

// The WAV encoded by flac at a level, with a small block size so that frame numbers pass
// 127 (coded in two bytes) and twenty seek points.
EncodedFlac EncodeFlac(const TempFolder& folder, const std::string& wav, const std::string& level) {
  const std::string flac = folder.Path("level" + level + ".flac");
  // With 576-sample blocks, 132300 samples make 230 frames, numbered up to 229; 20x asks for
  // twenty evenly spaced seek points.
  const std::string command =
      "flac --silent --force -" + level + " --blocksize=576 --seekpoint=20x -o '" + flac + "' '" + wav + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadEncodedFlac(flac);
}

bool Match(const EncodedFlac& file, const std::vector<SeekPoint>& entries, std::uint32_t blockSize) {
  const os::Handle handle = os::CreateFileW(file.path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  EXPECT_NE(handle, os::kInvalidHandle);
  // The call moves the file pointer; the handle is closed right after, so that does not matter
  // here.
  const bool match = CachedFramesMatchFile(handle, file.fileSize, entries, blockSize);
  os::CloseHandle(handle);
  return match;
}

// The same audio at the fastest and at the strongest level: both files have frames at the
// same first samples but at other byte offsets, and the same MD5.
TEST(CachedFramesMatchFile, OnlyTheFramesOfThisFileMatch) {
  TempFolder folder;
  const std::string wav = MakeWav(folder);
  const EncodedFlac fast = EncodeFlac(folder, wav, "0");
  const EncodedFlac strong = EncodeFlac(folder, wav, "8");
  ASSERT_EQ(fast.md5, strong.md5) << "both encodings share the MD5 of the audio, and so the cache file";
  ASSERT_EQ(strong.blockSize, 576u);
  ASSERT_GE(strong.entries.size(), 12u);
  // middle and lastFrame index frame entries only; the closing entry at size - 1 is excluded from
  // both.
  const std::size_t middle = (strong.entries.size() - 1) / 2;
  const std::size_t lastFrame = strong.entries.size() - 2;
  // A frame number of 128 or more takes two bytes in the frame header, so the header parse must
  // handle the longer form.
  ASSERT_GE(strong.entries[lastFrame].firstSample / 576, 128u) << "the last frame's number takes two bytes";

  const auto changed = [&](const std::function<void(std::vector<SeekPoint>&)>& change) {
    std::vector<SeekPoint> entries = strong.entries;
    change(entries);
    return entries;
  };
  // The case with the fast file's size keeps the closing entry correct, so rejection can only come
  // from the frame headers; the "middle frame at another frame" case points at a real header whose
  // frame number belongs to the next entry.
  const struct {
    const char* name;
    const EncodedFlac* file;
    std::vector<SeekPoint> entries;
    std::uint32_t blockSize;
    bool match;
  } cases[] = {
      {"its own frames", &strong, strong.entries, 576, true},
      {"the other level's own frames", &fast, fast.entries, 576, true},
      {"frames of the other level", &fast, strong.entries, 576, false},
      {"frames of the other level, closing at this size", &fast,
       changed([&](auto& e) { e.back().byteOffset = static_cast<std::uint32_t>(fast.fileSize); }), 576, false},
      {"closing size one byte short", &strong, changed([](auto& e) { e.back().byteOffset -= 1; }), 576, false},
      {"first frame one byte late", &strong, changed([](auto& e) { e.front().byteOffset += 1; }), 576, false},
      {"middle frame at another frame", &strong,
       changed([&](auto& e) { e[middle].byteOffset = e[middle + 1].byteOffset; }), 576, false},
      {"last frame one block early", &strong, changed([&](auto& e) { e[lastFrame].firstSample -= 576; }), 576, false},
      {"another block size", &strong, strong.entries, 1152, false},
      {"no block size", &strong, strong.entries, 0, false},
      {"closing entry only", &strong, {strong.entries.back()}, 576, false},
      {"frame past the end", &strong, changed([](auto& e) { e[0].byteOffset = e.back().byteOffset; }), 576, false},
  };
  // Each case opens the file afresh, so a file pointer left by one case does not affect the next.
  for (const auto& c : cases) {
    EXPECT_EQ(Match(*c.file, c.entries, c.blockSize), c.match) << c.name;
  }
}

}  // namespace
}  // namespace nimbrova
