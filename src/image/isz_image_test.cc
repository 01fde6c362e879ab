/*
 * Tests LoadIszImage against ISZ files that the test writer builds and saves in a temporary
 * folder. The success tests compare the loaded MountInfo, and the chunk table it points to, with
 * the WriterReport the writer filled in. The refusal tests take a good image, change header bytes,
 * pointers or the file length, and check three things: the result code, the exact error text, and
 * that MountInfo stays all zero. The small helpers load a file and copy the kind data and chunk
 * table back out of MountInfo.
 */
#include "image/isz_image.h"

#include "common/bytes.h"
#include "image/isz_test_writer.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "loader/test_files.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

using testing_files::TempFolder;
using Bytes = std::vector<std::uint8_t>;
using isz_test::MakeIsz;
using isz_test::WriterOptions;
using isz_test::WriterReport;

// result starts at -1, so a case where the loader never wrote a result cannot pass as
// kLoaderSuccess, which is 0. errorText starts all zero, so text() is empty when the loader writes
// no message.
struct Loaded {
  int result = -1;
  MountInfo info{};
  char16_t errorText[kErrorTextUnits] = {};
  // Reads up to the first zero unit, so only the message the loader formatted is compared.
  std::u16string text() const { return errorText; }
};

Loaded Load(const std::u16string& path) {
  Loaded loaded;
  loaded.result = LoadIszImage(&loaded.info, path.c_str(), loaded.errorText);
  return loaded;
}

// Saves the whole buffer as one piece at offset 0 of a file of the same length and returns the
// path to give the loader.
std::u16string Write(const TempFolder& folder, const std::string& name, const Bytes& bytes) {
  return folder.Make(name, bytes.size(), {{0, bytes}});
}

// An image whose sectors differ and compress; the sectors of `zeros` are all zero.
Bytes Image(std::size_t sectors, std::size_t sectorSize, const std::vector<std::size_t>& zeros = {}) {
  // Each byte is a character of the 14-character text plus the sector index, wrapping in 8 bits,
  // so no two nearby sectors are equal and repeats still compress. For example, byte 0 of sector 1
  // is 'n' + 1, which is 'o'.
  Bytes image(sectors * sectorSize);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>("nimbrova disc "[i % 14] + i / sectorSize);
  }
  // Listed sectors are then cleared, so the chunks holding only them become zero chunks in the
  // writer.
  for (std::size_t sector : zeros) std::fill_n(image.begin() + sector * sectorSize, sectorSize, 0);
  return image;
}

// The loader memcpy'd an IszKindData into kindData, so the same copy back reads it without
// alignment concerns.
IszKindData KindOf(const MountInfo& info) {
  IszKindData kind{};
  std::memcpy(&kind, info.kindData, sizeof(kind));
  return kind;
}

std::vector<ChunkEntry> ChunksOf(const MountInfo& info) {
  const IszKindData kind = KindOf(info);
  std::vector<ChunkEntry> chunks(kind.chunkCount);
  // Copies chunkCount entries out of the block the loader recorded through BlockField.
  std::memcpy(chunks.data(), BlockAt<const void>(kind.chunkTable), chunks.size() * sizeof(ChunkEntry));
  return chunks;
}

// Every byte, padding included, must be zero. This is how the tests tell that a refused load wrote
// nothing needing release.
bool AllZero(const MountInfo& info) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
  return std::all_of(bytes, bytes + sizeof(info), [](std::uint8_t b) { return b == 0; });
}

// The entries an image's chunks must get: lengths and types as written, offsets running
// from the data offset over the chunks that have data.
void ExpectChunksAsWritten(const MountInfo& info, const WriterReport& written) {
  // Entry i keeps the type in its low 2 bits and the stored length above them. Only chunks with
  // data advance the expected offset, and a zero chunk's offset stays 0. Its length of 0 never
  // raises largest.
  const std::vector<ChunkEntry> chunks = ChunksOf(info);
  ASSERT_EQ(chunks.size(), written.chunkTypes.size());
  std::uint64_t offset = written.dataOffset;
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    const std::uint32_t length = written.chunkLengths[i];
    EXPECT_EQ(chunks[i].lengthAndType & 3, static_cast<std::uint32_t>(written.chunkTypes[i]));
    EXPECT_EQ(chunks[i].lengthAndType >> 2, length);
    EXPECT_EQ(+chunks[i].fileOffset, written.chunkTypes[i] == 0 ? 0 : offset);
    if (written.chunkTypes[i] != 0) offset += length;
    largest = std::max(largest, length);
  }
  EXPECT_EQ(KindOf(info).largestChunk, largest);
}

// For each case, the chunk count is the image bytes over the chunk size, rounded up. The types
// cycle over data chunks only. In the first case, 300 sectors of 2048 bytes in chunks of 32768
// bytes give 19 chunks. Chunk 0 is the 16 zero sectors, so chunk 1 is stored, chunk 2 is zlib and
// chunk 3 is bzip2.
TEST(LoadIszImage, DescribesEveryChunkAndTheDisc) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::uint16_t sectorSize;
    std::size_t sectors;
    std::uint32_t chunkSize;
    const char* types;
    std::vector<std::size_t> zeros;
    std::uint8_t mediaType;
  };
  // The raw case has 100 sectors in chunks of 8, so 13 chunks, and its zero sectors 40 to 47 fill
  // chunk 5 exactly. The only-zeros case gives 4 zero chunks with a largest chunk of 0.
  const Case cases[] = {
      // 300 sectors is a CD's size; 2048-byte sectors make it a DVD all the same.
      {"cd-sized-user-data.isz", 2048, 300, 16 * 2048, "123", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, kMediaTypeDvd},
      {"raw-sectors.isz", 2352, 100, 8 * 2352, "321", {40, 41, 42, 43, 44, 45, 46, 47}, kMediaTypeCd},
      // The last chunk holds the rest: 7 sectors of 4.
      {"short-last-chunk.isz", 2048, 7, 4 * 2048, "2", {}, kMediaTypeDvd},
      {"one-chunk.isz", 2048, 20, 64 * 2048, "3", {}, kMediaTypeDvd},
      {"only-zeros.isz", 2048, 32, 8 * 2048, "2", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, kMediaTypeDvd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterOptions options;
    options.sectorSize = c.sectorSize;
    options.chunkSize = c.chunkSize;
    options.types = c.types;
    WriterReport written;
    const Bytes isz = MakeIsz(Image(c.sectors, c.sectorSize, c.zeros), options, &written);
    ASSERT_FALSE(isz.empty());
    Loaded loaded = Load(Write(folder, c.name, isz));
    // The message narrows each UTF-16 unit to a char, enough for readable failure output.
    ASSERT_EQ(loaded.result, kLoaderSuccess) << std::string(loaded.text().begin(), loaded.text().end());
    EXPECT_EQ(loaded.text(), u"");
    EXPECT_EQ(+loaded.info.imageKind, kImageKindIsz);
    EXPECT_EQ(+loaded.info.sectorSize, c.sectorSize);
    EXPECT_EQ(+loaded.info.sectorCount, c.sectors);
    EXPECT_EQ(+loaded.info.mediaType, c.mediaType);
    // The ISZ loader does not set extentTable, so it keeps the zero that Loaded started with.
    EXPECT_EQ(+loaded.info.extentTable, 0u);
    EXPECT_NE(static_cast<os::Handle>(loaded.info.imageFile), os::kInvalidHandle);
    const IszKindData kind = KindOf(loaded.info);
    EXPECT_EQ(kind.chunkCount, (c.sectors * c.sectorSize + c.chunkSize - 1) / c.chunkSize);
    EXPECT_EQ(kind.chunkSize, c.chunkSize);
    ExpectChunksAsWritten(loaded.info, written);
    ReleaseMountInfo(&loaded.info);
    // ReleaseMountInfo must clear the handle it closed.
    EXPECT_EQ(+loaded.info.imageFile, 0u);
  }
}

// A zero chunk has no data: the chunk after it starts where the one before it ends.
TEST(LoadIszImage, AZeroChunkTakesNoRoomInTheFile) {
  TempFolder folder;
  WriterOptions options;
  options.chunkSize = 2048;
  WriterReport written;
  // Chunks of one 2048-byte sector each give 1000 chunks, and sector 5 alone becomes zero chunk 5.
  Loaded loaded = Load(Write(folder, "thousand.isz", MakeIsz(Image(1000, 2048, {5}), options, &written)));
  ASSERT_EQ(loaded.result, kLoaderSuccess);
  const std::vector<ChunkEntry> chunks = ChunksOf(loaded.info);
  ASSERT_EQ(chunks.size(), 1000u);
  // Type 0 and length 0 make the whole field 0. Chunk 4 uses the default zlib type, 2.
  EXPECT_EQ(chunks[5].lengthAndType, 0u);
  EXPECT_EQ(+chunks[5].fileOffset, 0u);
  EXPECT_EQ(chunks[4].lengthAndType & 3, 2u);
  EXPECT_EQ(+chunks[6].fileOffset, chunks[4].fileOffset + (chunks[4].lengthAndType >> 2));
  ExpectChunksAsWritten(loaded.info, written);
  ReleaseMountInfo(&loaded.info);
}

// Writes the unmasked 24-bit pointer of chunk i into an image whose table is at 64.
void SetPointer(Bytes& isz, std::size_t chunk, std::uint32_t pointer) {
  // These are the same four mask bytes the loader and writer use. The mask index is the byte's
  // position in the table, not in the file. For chunk 3, byte 0 sits at file offset 73 and takes
  // mask byte 9 % 4 = 1.
  constexpr std::uint8_t kMask[4] = {0xB6, 0x8C, 0xA5, 0xDE};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t at = 64 + chunk * 3 + k;
    isz[at] = static_cast<std::uint8_t>(pointer >> (8 * k)) ^ kMask[(chunk * 3 + k) % 4];
  }
}

// The image is 81920 bytes, so 20 chunks of 4096. The table is 20 × 3 = 60 bytes at 64, and chunk
// data start at 124.
TEST(LoadIszImage, RefusesWhatItCannotRead) {
  TempFolder folder;
  // 40 sectors in 20 chunks of 4096 bytes; the pointer table is 60 bytes at 64.
  const Bytes image = Image(40, 2048);
  auto write = [&image](const std::function<void(WriterOptions&)>& change) {
    WriterOptions options;
    options.chunkSize = 4096;
    change(options);
    return MakeIsz(image, options);
  };
  // Each variant is written whole by the writer, so its table and data stay consistent and only
  // the marked field is wrong.
  const Bytes good = write([](WriterOptions&) {});
  const Bytes encrypted = write([](WriterOptions& o) { o.encryption = 1; });
  const Bytes wide = write([](WriterOptions& o) { o.pointerWidth = 4; });
  const Bytes segmented = write([](WriterOptions& o) { o.segmented = true; });
  // This variant breaks three header checks at once. The case below also breaks the sector size,
  // and it still expects "Encrypted", which pins the order in which the loader checks the header.
  const Bytes everythingWrong = write([](WriterOptions& o) {
    o.encryption = 2;
    o.pointerWidth = 4;
    o.segmented = true;
  });
  struct Case {
    const char* name;
    const Bytes& from;
    std::function<void(Bytes&)> change;
    int result;
    std::u16string text;
  };
  // "?" is 0x3F and replaces the signature's top byte, giving tag 3F5A7349. 'i' in byte 0 gives
  // 215A7369, and that case reports the tag before the encryption. 40 sectors need 81920 / 4096 =
  // 20 chunks, so 19 is too few. A 95-byte file leaves 31 of the table's 60 bytes, and a table
  // offset past the end leaves 0. Dropping the last byte cuts chunk 19. Pointer 2 << 22 is zlib
  // with length 0, and (1 << 22) | 4097 is a stored chunk longer than 4096. A 63-byte file fails
  // the header read, which writes no text.
  const Case cases[] = {
      {"tag.isz", good, [](Bytes& b) { b[3] = '?'; }, kLoaderBadImage, u"Unknown format, tag=3F5A7349"},
      {"tag-before-encrypted.isz", encrypted, [](Bytes& b) { b[0] = 'i'; }, kLoaderBadImage,
       u"Unknown format, tag=215A7369"},
      {"encrypted.isz", encrypted, nullptr, kLoaderBadImage, u"Encrypted"},
      {"encrypted-first.isz", everythingWrong, [](Bytes& b) { StoreLE16(&b[10], 2336); }, kLoaderBadImage,
       u"Encrypted"},
      {"sector-size.isz", good, [](Bytes& b) { StoreLE16(&b[10], 2336); }, kLoaderBadImage,
       u"Unsupported sector size: 2336"},
      {"pointer-width.isz", wide, nullptr, kLoaderBadImage, u"Unsupported chunk unit size: 4, expected 3"},
      {"segmented.isz", segmented, nullptr, kLoaderBadImage, u"Unsupported multi-segement"},
      {"no-sectors.isz", good, [](Bytes& b) { StoreLE32(&b[12], 0); }, kLoaderBadImage,
       u"The image holds no sectors"},
      {"too-many-sectors.isz", good, [](Bytes& b) { StoreLE32(&b[12], (1u << 30) + 1); }, kLoaderBadImage,
       u"The image is too large: 1073741825 sectors, where a disc holds at most 1073741824"},
      {"chunk-size-0.isz", good, [](Bytes& b) { StoreLE32(&b[29], 0); }, kLoaderBadImage,
       u"Unsupported chunk size: 0"},
      {"chunk-size-not-sectors.isz", good, [](Bytes& b) { StoreLE32(&b[29], 3000); }, kLoaderBadImage,
       u"Unsupported chunk size: 3000"},
      {"chunk-size-too-large.isz", good, [](Bytes& b) { StoreLE32(&b[29], 128u << 20); }, kLoaderBadImage,
       u"Unsupported chunk size: 134217728"},
      {"too-few-chunks.isz", good, [](Bytes& b) { StoreLE32(&b[25], 19); }, kLoaderBadImage,
       u"Too few chunks: 19, 40 sectors need 20"},
      {"too-many-chunks.isz", good, [](Bytes& b) { StoreLE32(&b[25], (1u << 24) + 1); }, kLoaderBadImage,
       u"Unsupported chunk count: 16777217"},
      {"table-cut.isz", good, [](Bytes& b) { b.resize(64 + 31); }, kLoaderBadImage,
       u"ReadFile failed: 31, expected: 60"},
      {"table-after-the-end.isz", good, [](Bytes& b) { StoreLE32(&b[35], 0x10000000); }, kLoaderBadImage,
       u"ReadFile failed: 0, expected: 60"},
      {"last-chunk-cut.isz", good, [](Bytes& b) { b.pop_back(); }, kLoaderBadImage,
       u"Chunk 19 runs past the end of the file"},
      {"data-offset-after-the-end.isz", good, [](Bytes& b) { StoreLE32(&b[43], 0x7FFFFFFF); }, kLoaderBadImage,
       u"Chunk 0 runs past the end of the file"},
      {"empty-chunk.isz", good, [](Bytes& b) { SetPointer(b, 3, 2u << 22); }, kLoaderBadImage,
       u"Chunk 3 has a bad length: 0"},
      {"stored-chunk-too-long.isz", good, [](Bytes& b) { SetPointer(b, 3, (1u << 22) | 4097); }, kLoaderBadImage,
       u"Chunk 3 has a bad length: 4097"},
      {"short-header.isz", good, [](Bytes& b) { b.resize(63); }, kLoaderBadImage, u""},
  };
  // Each case copies its source, so a change never leaks into the shared good image or into later
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.from;
    ASSERT_FALSE(bytes.empty());
    if (c.change) c.change(bytes);
    Loaded loaded = Load(Write(folder, c.name, bytes));
    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(loaded.text(), c.text);
    // A refused image leaves nothing to release.
    EXPECT_TRUE(AllZero(loaded.info));
  }
}

// A path in an existing folder that was never created makes the open fail, and the message must
// name the whole path.
TEST(LoadIszImage, AMissingFileIsNamed) {
  TempFolder folder;
  const std::u16string missing = folder.WidePath("missing.isz");
  Loaded loaded = Load(missing);
  EXPECT_EQ(loaded.result, kLoaderFileMissing);
  EXPECT_EQ(loaded.text(), u"Can't find the file " + missing + u".");
  EXPECT_TRUE(AllZero(loaded.info));
}

}  // namespace
}  // namespace nimbrova
