/*
 * Tests IszSectorSource against images built in memory. MakeChunked fills an image with bytes that
 * depend on their position and stores each chunk as zeros, as-is, zlib or bzip2 following a
 * repeating type string. It records the chunk table a loader would give. The sources read a
 * MemoryFile whose per-offset read counts show how often each chunk's stored bytes were fetched.
 * The parameterised tests run both without and with the helper thread. They cover reads of random
 * pieces, one decompression per chunk in a sequential read, damaged chunks failing only the reads
 * that cover them, and several threads reading at once. The last tests cover a last chunk padded
 * to full size and reads through Disc, including its sense on failure.
 */
#include "disc/isz_source.h"

#include "common/bytes.h"
#include "disc/disc.h"
#include "disc/memory_file_test_util.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace nimbrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

using CountingFile = testing_files::MemoryFile;

// Types follow the source's storage codes: 2 zlib, 3 bzip2, anything else copied as-is. The buffer
// allows length plus 1% plus 1024 bytes for data that grows when compressed.
Bytes Compress(int type, const std::uint8_t* data, std::size_t length) {
  Bytes packed(length + length / 100 + 1024);
  if (type == 2) {
    uLongf size = packed.size();
    // Compression level 6; size comes back as the packed length.
    EXPECT_EQ(compress2(packed.data(), &size, data, length, 6), Z_OK);
    packed.resize(size);
  } else if (type == 3) {
    unsigned int size = static_cast<unsigned int>(packed.size());
    // Block size 9 (×100k), no verbosity, default work factor.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &size,
                                       const_cast<char*>(reinterpret_cast<const char*>(data)),
                                       static_cast<unsigned int>(length), 9, 0, 0),
              BZ_OK);
    packed.resize(size);
  } else {
    packed.assign(data, data + length);
  }
  return packed;
}

// An image cut into chunks stored by the given types in turn ('0': zeros; the image
// holds zeros there), as the file and the chunk table a loader describes.
struct Chunked {
  Bytes image;
  Bytes file;
  std::vector<ChunkEntry> chunks;
  std::uint32_t chunkSize = 0;
};

// edit may change the image's data before it is stored (not its zero chunks).
Chunked MakeChunked(std::size_t sectors, std::uint32_t sectorSize, std::uint32_t chunkSectors, const std::string& types,
                    const std::function<void(Bytes&)>& edit = nullptr) {
  Chunked c;
  // E.g. 4 sectors of 2048 give 8192-byte chunks.
  c.chunkSize = chunkSectors * sectorSize;
  c.image.resize(sectors * sectorSize);
  // Rounded up: 203 sectors in 4-sector chunks make 51 chunks, the last holding 3 sectors.
  const std::size_t count = (c.image.size() + c.chunkSize - 1) / c.chunkSize;
  // The type string repeats, so with "0123321" chunk 7 is zeros again.
  auto typeOf = [&types](std::size_t i) { return types[i % types.size()] - '0'; };
  for (std::size_t k = 0; k < c.image.size(); ++k) {
    // Each byte combines a 12-character text cycle with its sector number, wrapped to 8 bits, so a
    // byte copied from the wrong place shows. Zero chunks stay zero, as the source returns them.
    if (typeOf(k / c.chunkSize) != 0) c.image[k] = static_cast<std::uint8_t>("chunky data "[k % 12] + k / sectorSize);
  }
  if (edit) edit(c.image);
  // With 100 bytes ahead, no chunk sits at file offset 0, so a source that ignored fileOffset
  // would read wrong bytes.
  c.file.assign(100, 0xEE);  // something before the data, as a header would be
  for (std::size_t i = 0; i < count; ++i) {
    const int type = typeOf(i);
    const std::size_t start = i * c.chunkSize;
    ChunkEntry entry{};
    if (type != 0) {
      // The last chunk packs only the image bytes left, not a whole chunk.
      const Bytes packed = Compress(type, c.image.data() + start, std::min<std::size_t>(c.chunkSize, c.image.size() - start));
      entry.fileOffset = c.file.size();
      // The packed length goes in the upper 30 bits and the type in the low 2, which the source
      // splits with >> 2 and & 3.
      entry.lengthAndType = static_cast<std::uint32_t>(packed.size() << 2);
      c.file.insert(c.file.end(), packed.begin(), packed.end());
    }
    // Zero chunks keep length 0 and file offset 0.
    entry.lengthAndType |= static_cast<std::uint32_t>(type);
    c.chunks.push_back(entry);
  }
  return c;
}

// file is declared first so it is destroyed after the source that reads it.
struct Source {
  std::unique_ptr<CountingFile> file;
  std::unique_ptr<IszSectorSource> source;
};

Source Open(const Chunked& c, bool helper) {
  Source s;
  s.file = std::make_unique<CountingFile>(c.file);
  // The source keeps a span over c.chunks, so c must outlive the returned Source.
  s.source = std::make_unique<IszSectorSource>(*s.file, c.chunks, c.chunkSize, c.image.size(), helper);
  return s;
}

Bytes ReadBack(const SectorSource& source, std::uint64_t offset, std::size_t length) {
  // Filled with 0xAB, so any byte the source fails to write differs from the image.
  Bytes out(length, 0xAB);
  EXPECT_TRUE(source.Read(offset, out.data(), length)) << "offset " << offset << " length " << length;
  return out;
}

Bytes Slice(const Bytes& bytes, std::uint64_t offset, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

class IszSourceTest : public ::testing::TestWithParam<bool> {};

// Every storage type, whole and in pieces that start and end anywhere, in random order.
TEST_P(IszSourceTest, ReadsTheImageInAnyOrderAndAnyPieces) {
  // 4-sector chunks, the last one of 3 sectors.
  const Chunked c = MakeChunked(203, 2048, 4, "0123321");
  const Source s = Open(c, GetParam());
  EXPECT_EQ(ReadBack(*s.source, 0, c.image.size()), c.image);
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t offset = random() % c.image.size();
    // Lengths run from 1 up to 40000 bytes or what remains, so a piece may span up to six
    // 8192-byte chunks.
    const std::size_t length = 1 + random() % std::min<std::size_t>(c.image.size() - offset, 40000);
    ASSERT_EQ(ReadBack(*s.source, offset, length), Slice(c.image, offset, length))
        << "offset " << offset << " length " << length;
  }
  Bytes out(10);
  // 51 chunks of 8192 make 417792 stream bytes. Ten bytes from 5 before that end run past it and
  // must fail, even though the start is inside the stream.
  EXPECT_FALSE(s.source->Read(c.chunks.size() * c.chunkSize - 5, out.data(), out.size()));
}

// Read piece by piece from start to end, with pieces that end inside chunks, every
// chunk's data is read from the file once.
TEST_P(IszSourceTest, ASequentialReadDecompressesEachChunkOnce) {
  // 2352-byte sectors make 9408-byte chunks; the '0' chunks are skipped below, since nothing is
  // read for them.
  const Chunked c = MakeChunked(400, 2352, 4, "1230");
  const Source s = Open(c, GetParam());
  // Pieces end inside a chunk (3 sectors), exactly on chunk edges (4), or at an offset that shifts
  // by 100 bytes each time (9 sectors + 100).
  for (const std::size_t piece : {std::size_t{3 * 2352}, std::size_t{4 * 2352}, std::size_t{9 * 2352 + 100}}) {
    SCOPED_TRACE(piece);
    // A fresh source and file for each piece size, so the cache is empty and the read counts start
    // at zero.
    const Source fresh = Open(c, GetParam());
    Bytes back;
    for (std::uint64_t at = 0; at < c.image.size(); at += piece) {
      const Bytes part = ReadBack(*fresh.source, at, std::min<std::size_t>(piece, c.image.size() - at));
      back.insert(back.end(), part.begin(), part.end());
    }
    EXPECT_EQ(back, c.image);
    const std::map<std::uint64_t, int> reads = fresh.file->Reads();
    for (const ChunkEntry& chunk : c.chunks) {
      if ((chunk.lengthAndType & 3) == 0) continue;
      const std::uint64_t offset = chunk.fileOffset;  // a packed field: no reference to it
      // A second decompression of a chunk would read its stored bytes again and make the count 2.
      EXPECT_EQ(reads.count(offset) ? reads.at(offset) : 0, 1) << "chunk at " << offset;
    }
  }
}

// A chunk that cannot be read, or does not decompress to its size, fails the reads that
// cover it and no others.
TEST_P(IszSourceTest, ADamagedChunkFailsItsReadsOnly) {
  // 40 sectors make ten 8192-byte chunks, all of the case's type; chunk 2 is the one damaged.
  constexpr std::uint32_t chunkSize = 4 * 2048;
  struct Case {
    const char* name;
    int type;
    std::function<void(Chunked&)> damage;
  };
  // Subtracting 4*3 from lengthAndType drops 3 bytes of length and keeps the type bits; 4*2048
  // drops 2048 bytes.
  const Case cases[] = {
      {"zlib byte changed", 2, [](Chunked& c) { c.file[c.chunks[2].fileOffset + 20] ^= 0x55; }},
      {"bzip2 byte changed", 3, [](Chunked& c) { c.file[c.chunks[2].fileOffset + 40] ^= 0x55; }},
      {"zlib stream cut", 2, [](Chunked& c) { c.chunks[2].lengthAndType -= 4 * 3; }},
      {"zlib of a sector too few", 2,
       [](Chunked& c) {
         // One sector fewer, 6144 bytes: the stream ends cleanly but yields less than the chunk,
         // which the length check rejects.
         const Bytes packed = Compress(2, c.image.data() + 2 * chunkSize, chunkSize - 2048);
         std::memcpy(&c.file[c.chunks[2].fileOffset], packed.data(), packed.size());
         c.chunks[2].lengthAndType = static_cast<std::uint32_t>(packed.size() << 2) | 2;
       }},
      {"bzip2 of a byte too many", 3,
       [](Chunked& c) {
         // Chunk 2's bytes plus one: decompressing 8193 bytes into an 8192-byte destination makes
         // BZ2_bzBuffToBuffDecompress fail.
         Bytes more(c.image.begin() + 2 * chunkSize, c.image.begin() + 3 * chunkSize);
         more.push_back(1);
         const Bytes packed = Compress(3, more.data(), more.size());
         c.file.insert(c.file.end(), packed.begin(), packed.end());
         // The new stream is appended to the file, and chunk 2 points at it: length and type
         // first, then the file offset.
         c.chunks[2] = ChunkEntry{static_cast<std::uint32_t>(packed.size() << 2) | 3, c.file.size() - packed.size()};
       }},
      {"stored chunk short", 1, [](Chunked& c) { c.chunks[2].lengthAndType -= 4 * 2048; }},
      {"data past the end of the file", 2, [](Chunked& c) { c.chunks[2].fileOffset = c.file.size() - 3; }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A one-character type string gives every chunk the case's type.
    Chunked c = MakeChunked(40, 2048, 4, std::string(1, static_cast<char>('0' + test.type)));
    test.damage(c);
    const Source s = Open(c, GetParam());
    Bytes out(chunkSize * 3);
    // One sector inside chunk 2, a read over chunks 1 to 3, and exactly chunk 2: reads through a
    // cache slot, across several chunks, and straight into the buffer.
    EXPECT_FALSE(s.source->Read(2 * chunkSize + 2048, out.data(), 2048));
    EXPECT_FALSE(s.source->Read(chunkSize, out.data(), 3 * chunkSize));
    EXPECT_FALSE(s.source->Read(2 * chunkSize, out.data(), chunkSize));
    // The chunks around it read as before, and so does the whole but for it.
    EXPECT_EQ(ReadBack(*s.source, chunkSize, chunkSize), Slice(c.image, chunkSize, chunkSize));
    // Chunks 3 to 9, up to the image's end at 81920 bytes.
    EXPECT_EQ(ReadBack(*s.source, 3 * chunkSize, 7 * chunkSize), Slice(c.image, 3 * chunkSize, 7 * chunkSize));
  }
}

// Threads of the adapter may read at once.
TEST_P(IszSourceTest, ReadsFromSeveralThreadsAtOnce) {
  // 8-sector chunks of 16384 bytes, so 1000 sectors make 125 chunks.
  const Chunked c = MakeChunked(1000, 2048, 8, "2312");
  const Source s = Open(c, GetParam());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 60; ++i) {
        // Half of them sequential from a start of their own, half anywhere.
        const std::uint64_t offset = t % 2 == 0 ? (t * 100 + i * 7) * 2048ull % c.image.size() : random() % c.image.size();
        const std::size_t length = 1 + random() % std::min<std::size_t>(c.image.size() - offset, 200000);
        Bytes out(length);
        // Atomic, since every thread adds to the count.
        if (!s.source->Read(offset, out.data(), length) || out != Slice(c.image, offset, length)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoThreads, IszSourceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithHelper" : "Alone";
                         });

// The last chunk may hold a whole chunk where the image ends inside it.
TEST(IszSectorSource, ALastChunkPaddedToAWholeChunkReads) {
  // Six sectors in 4-sector chunks: chunk 1 holds only 2 sectors, 4096 bytes.
  Chunked c = MakeChunked(6, 2048, 4, "2");
  Bytes padded(c.image.begin() + 4 * 2048, c.image.end());
  // Padded with zeros to 8192 bytes and recompressed, chunk 1 decompresses to a whole chunk, which
  // the source also accepts as the right length.
  padded.resize(4 * 2048, 0);
  const Bytes packed = Compress(2, padded.data(), padded.size());
  c.chunks[1] = ChunkEntry{static_cast<std::uint32_t>(packed.size() << 2) | 2, c.file.size()};
  c.file.insert(c.file.end(), packed.begin(), packed.end());
  const Source s = Open(c, false);
  // Only the 12288 image bytes are read back; the padding past them never reaches the caller.
  EXPECT_EQ(ReadBack(*s.source, 0, c.image.size()), c.image);
}

DiscDescription IszDescription(const Chunked& c, std::uint16_t sectorSize, std::uint8_t mediaType) {
  DiscDescription d;
  d.imageKind = kImageKindIsz;
  d.mediaType = mediaType;
  d.sessionCount = 1;
  d.sectorSize = sectorSize;
  // The sector count comes from the image size, e.g. 100 for the DVD image.
  d.sectorCount = static_cast<std::uint32_t>(c.image.size() / sectorSize);
  d.chunks = c.chunks;
  // The chunk count and size go into kindData little-endian, at their IszKindData offsets.
  StoreLE32(d.kindData.data() + offsetof(IszKindData, chunkCount), static_cast<std::uint32_t>(c.chunks.size()));
  StoreLE32(d.kindData.data() + offsetof(IszKindData, chunkSize), c.chunkSize);
  d.imageFile = std::make_unique<CountingFile>(c.file);
  return d;
}

// A mounted ISZ disc: its user data, its raw sectors, and a damaged chunk's medium error.
TEST(IszDisc, ReadsUserDataAndRawSectorsThroughTheDisc) {
  // 16-sector chunks of 32768 bytes: 100 sectors make 7 chunks, the last of 4 sectors.
  const Chunked dvd = MakeChunked(100, 2048, 16, "0123");
  const Disc userData(IszDescription(dvd, 2048, kMediaTypeDvd));
  Bytes data(100 * 2048);
  ASSERT_TRUE(userData.ReadUserData(0, 100, data.data()).ok());
  EXPECT_EQ(data, dvd.image);

  // Raw mode-1 sectors: the mode byte of each header says so.
  const Chunked cd = MakeChunked(60, 2352, 8, "231", [](Bytes& image) {
    // Byte 15 of each 2352-byte sector is the mode byte, after the 12 sync and 3 address bytes.
    for (std::size_t at = 15; at < image.size(); at += 2352) image[at] = 1;
  });
  const Disc raw(IszDescription(cd, 2352, kMediaTypeCd));
  Bytes sectors(60 * 2352);
  ASSERT_TRUE(raw.ReadCd(0, 60, false, sectors.data()).ok());
  EXPECT_EQ(sectors, cd.image);
  ASSERT_TRUE(raw.ReadUserData(10, 2, data.data()).ok());
  // A mode-1 raw sector's user data starts 16 bytes in, after its header.
  EXPECT_EQ(Slice(data, 0, 2048), Slice(cd.image, 10 * 2352 + 16, 2048));

  Chunked damaged = MakeChunked(100, 2048, 16, "2");
  // Chunk 3 holds sectors 48 to 63.
  damaged.file[damaged.chunks[3].fileOffset + 10] ^= 0xFF;
  const Disc broken(IszDescription(damaged, 2048, kMediaTypeDvd));
  // Sectors 47 and 48: sector 48 lies in the damaged chunk, so the whole read fails with an
  // unrecovered read error.
  const Sense sense = broken.ReadUserData(47, 2, data.data());
  EXPECT_EQ(sense.key, kSenseUnrecoveredReadError.key);
  EXPECT_EQ(sense.asc, kSenseUnrecoveredReadError.asc);
  // Sectors 0 to 47 and 64 to 99 stay clear of chunk 3.
  EXPECT_TRUE(broken.ReadUserData(0, 48, data.data()).ok());
  EXPECT_TRUE(broken.ReadUserData(64, 36, data.data()).ok());
}

}  // namespace
}  // namespace nimbrova
