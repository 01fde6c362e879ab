#include "adapterd/mount_description.h"

#include "common/bytes.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace nimbrova::adapterd {
namespace {

// Blocks at made-up addresses and handles that are real descriptors of this process.
class FakeSource : public MountSource {
 public:
  bool ReadBlock(std::uint64_t address, void* out, std::size_t length) override {
    for (const auto& [start, bytes] : blocks) {
      if (address >= start && address - start <= bytes.size() && length <= bytes.size() - (address - start)) {
        std::memcpy(out, bytes.data() + (address - start), length);
        if (onRead) onRead(address);
        return true;
      }
    }
    return false;
  }
  int TakeFile(std::uint64_t handle) override {
    ++filesTaken;
    return ::dup(static_cast<int>(handle));
  }
  std::string LastFailure() const override { return "not readable"; }

  std::map<std::uint64_t, std::vector<std::uint8_t>> blocks;
  int filesTaken = 0;
  // Runs after each read: the client changing its memory while the adapter reads it.
  std::function<void(std::uint64_t address)> onRead;
};

constexpr std::uint64_t kExtentAddress = 0x10000;
constexpr std::uint64_t kTocAddress = 0x20000;
constexpr std::uint64_t kCdTextAddress = 0x30000;
constexpr std::uint64_t kTableAddress = 0x40000;
constexpr std::uint32_t kFileSectors = 100;

std::vector<std::uint8_t> ExtentBlock(const std::vector<Extent>& extents) {
  std::vector<std::uint8_t> block(4 + 24 * extents.size());
  StoreLE16(block.data(), static_cast<std::uint16_t>(extents.size()));
  for (std::size_t i = 0; i < extents.size(); ++i) {
    std::uint8_t* p = block.data() + 4 + 24 * i;
    p[0] = extents[i].sectorMode;
    p[1] = extents[i].rawParts;
    StoreLE32(p + 4, extents[i].firstSector);
    StoreLE32(p + 8, extents[i].endSector);
    StoreLE32(p + 12, extents[i].bytesPerSector);
    StoreLE64(p + 16, extents[i].fileOffset);
  }
  return block;
}

// A block of the MMC layout: big-endian length, two header bytes, records.
std::vector<std::uint8_t> MmcBlock(std::uint8_t first, std::uint8_t second, std::size_t records,
                                   std::size_t recordBytes) {
  std::vector<std::uint8_t> block(4 + records * recordBytes, 0x11);
  StoreBE16(block.data(), static_cast<std::uint16_t>(block.size() - 2));
  block[2] = first;
  block[3] = second;
  return block;
}

class MountDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::vector<std::uint8_t> data(kFileSectors * 2352, 0);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
    std::fflush(file);
    file_ = file;
    // A raw two-track disc: data, 150 stored-nowhere sectors, audio.
    std::memset(info_, 0, sizeof(info_));
    const char16_t path[] = u"/images/x.bin";
    for (std::size_t i = 0; path[i] != 0; ++i) StoreLE16(info_ + 2 * i, path[i]);
    StoreLE64(info_ + offsetof(MountInfo, imageFile), static_cast<std::uint64_t>(::fileno(file)));
    StoreLE16(info_ + offsetof(MountInfo, sectorSize), 2352);
    info_[offsetof(MountInfo, mediaType)] = kMediaTypeCd;
    info_[offsetof(MountInfo, imageKind)] = kImageKindSingleFile;
    info_[offsetof(MountInfo, sessionCount)] = 1;
    StoreLE32(info_ + offsetof(MountInfo, sectorCount), kFileSectors + 150);
    StoreLE64(info_ + offsetof(MountInfo, extentTable), kExtentAddress);
    StoreLE64(info_ + offsetof(MountInfo, fullToc), kTocAddress);
    StoreLE64(info_ + offsetof(MountInfo, cdText), kCdTextAddress);
    extents_ = {{kSectorModeMode1, 0x0F, 0, 0, 60, 2352, 0},
                {kSectorModeAudio, 0, 0, 210, kFileSectors + 150, 2352, 60 * 2352}};
    source_.blocks[kTocAddress] = MmcBlock(1, 1, 5, 11);
    source_.blocks[kCdTextAddress] = MmcBlock(0, 0, 3, 18);
  }
  void TearDown() override { std::fclose(file_); }

  bool Take(std::string* why) {
    source_.blocks[kExtentAddress] = ExtentBlock(extents_);
    return TakeMountDescription(info_, source_, &description_, why);
  }

  std::FILE* file_ = nullptr;
  std::uint8_t info_[sizeof(MountInfo)];
  std::vector<Extent> extents_;
  FakeSource source_;
  DiscDescription description_;
};

TEST_F(MountDescriptionTest, TakesAValidDescriptionWithItsOwnCopies) {
  std::string why;
  ASSERT_TRUE(Take(&why)) << why;
  EXPECT_EQ(description_.imagePath, u"/images/x.bin");
  EXPECT_EQ(description_.sectorCount, kFileSectors + 150);
  ASSERT_EQ(description_.extents.size(), 2u);
  EXPECT_EQ(description_.extents[1].fileOffset, 60u * 2352);
  EXPECT_EQ(description_.fullToc, source_.blocks[kTocAddress]);
  EXPECT_EQ(description_.cdText, source_.blocks[kCdTextAddress]);
  ASSERT_NE(description_.imageFile, nullptr);
  EXPECT_NE(static_cast<const HeldFile&>(*description_.imageFile).fd(), ::fileno(file_));
  EXPECT_EQ(description_.imageFile->size(), kFileSectors * 2352u);
  std::uint8_t tail[2];
  EXPECT_TRUE(description_.imageFile->ReadAt(kFileSectors * 2352 - 2, tail, 2));
  EXPECT_FALSE(description_.imageFile->ReadAt(kFileSectors * 2352 - 1, tail, 2));

  // The copy stays with the adapter when the client's blocks change.
  source_.blocks[kTocAddress][5] = 0x99;
  EXPECT_EQ(description_.fullToc[5], 0x11);
  Disc disc(std::move(description_));
  EXPECT_EQ(disc.FindExtent(59)->sectorMode, kSectorModeMode1);
  EXPECT_EQ(disc.FindExtent(60), nullptr);  // the unstored pregap
  EXPECT_EQ(disc.FindExtent(210)->sectorMode, kSectorModeAudio);
  EXPECT_EQ(disc.FindExtent(kFileSectors + 150), nullptr);
}

TEST_F(MountDescriptionTest, AcceptsAnExtentAppendedOutOfOrder) {
  // A loader splits the first data run and puts the second part at the end of the table.
  extents_ = {{kSectorModeMode1, 0x0F, 0, 0, 20, 2352, 0},
              {kSectorModeAudio, 0, 0, 210, kFileSectors + 150, 2352, 60 * 2352},
              {kSectorModeMode2Form1, 0x0F, 0, 20, 60, 2352, 20 * 2352}};
  std::string why;
  ASSERT_TRUE(Take(&why)) << why;
  Disc disc(std::move(description_));
  EXPECT_EQ(disc.FindExtent(30)->sectorMode, kSectorModeMode2Form1);
}

struct RefusalCase {
  const char* name;
  std::function<void(std::uint8_t* info, std::vector<Extent>& extents, FakeSource& source)> change;
  const char* why;
};

class MountRefusalTest : public MountDescriptionTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MountRefusalTest, RefusesWithItsReason) {
  GetParam().change(info_, extents_, source_);
  std::string why;
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, GetParam().why);
}

const RefusalCase kRefusals[] = {
    {"PathWithoutNul", [](std::uint8_t* info, auto&, auto&) { std::memset(info, 'a', 520); },
     "imagePath is not NUL-terminated"},
    {"EmptyPath", [](std::uint8_t* info, auto&, auto&) { std::memset(info, 0, 520); }, "imagePath is empty"},
    {"MediaType", [](std::uint8_t* info, auto&, auto&) { info[offsetof(MountInfo, mediaType)] = 5; },
     "mediaType 5"},
    {"ImageKindTwo", [](std::uint8_t* info, auto&, auto&) { info[offsetof(MountInfo, imageKind)] = 2; },
     "imageKind 2"},
    {"NoSessions", [](std::uint8_t* info, auto&, auto&) { info[offsetof(MountInfo, sessionCount)] = 0; },
     "sessionCount 0"},
    {"ScrambledNotCloneCd",
     [](std::uint8_t* info, auto&, auto&) { info[offsetof(MountInfo, dataScrambled)] = 1; },
     "dataScrambled 1"},
    {"SectorSize", [](std::uint8_t* info, auto&, auto&) { StoreLE16(info + offsetof(MountInfo, sectorSize), 512); },
     "sectorSize 512"},
    {"NoSectors", [](std::uint8_t* info, auto&, auto&) { StoreLE32(info + offsetof(MountInfo, sectorCount), 0); },
     "sectorCount 0"},
    {"HandleOutOfRange",
     [](std::uint8_t* info, auto&, auto&) { StoreLE64(info + offsetof(MountInfo, imageFile), ~0ull); },
     "imageFile is not a handle (18446744073709551615)"},
    {"ClosedHandle",
     [](std::uint8_t* info, auto&, auto&) { StoreLE64(info + offsetof(MountInfo, imageFile), 999999); },
     "cannot take imageFile: not readable"},
    {"ExtentCountTooLarge", [](std::uint8_t*, auto& extents, auto&) { extents.resize(kMaxExtents + 1); },
     "extent count 4097"},
    {"ExtentTableShorterThanItsCount",
     [](std::uint8_t* info, auto&, FakeSource& source) {
       // The count says 2, the block holds one record: reading it whole fails.
       StoreLE64(info + offsetof(MountInfo, extentTable), 0x50000);
       std::vector<std::uint8_t> block = ExtentBlock({{1, 0, 0, 0, 10, 2352, 0}});
       StoreLE16(block.data(), 2);
       source.blocks[0x50000] = block;
     },
     "cannot read extentTable: not readable"},
    {"ExtentPastTheDisc", [](std::uint8_t*, auto& extents, auto&) { extents[1].endSector = kFileSectors + 151; },
     "extent 1: ends after the disc"},
    {"ExtentReversed", [](std::uint8_t*, auto& extents, auto&) { extents[0].endSector = 0; },
     "extent 0: empty or reversed"},
    {"ExtentDataPastTheFile", [](std::uint8_t*, auto& extents, auto&) { extents[1].fileOffset += 2352; },
     "extent 1: data outside the file (offset 143472, 94080 bytes, file 235200)"},
    {"ExtentOffsetWrapsAround", [](std::uint8_t*, auto& extents, auto&) { extents[1].fileOffset = ~0ull - 10; },
     "extent 1: data outside the file (offset 18446744073709551605, 94080 bytes, file 235200)"},
    {"ExtentsOverlap",
     [](std::uint8_t*, auto& extents, auto&) {
       extents[0].endSector = 215;
       extents[0].bytesPerSector = 0;  // a gap, so only the overlap is wrong
     },
     "extents 0 and 1 overlap"},
    {"ExtentSectorMode", [](std::uint8_t*, auto& extents, auto&) { extents[0].sectorMode = 6; },
     "extent 0: unknown sectorMode"},
    {"ExtentBytesPerSector", [](std::uint8_t*, auto& extents, auto&) { extents[0].bytesPerSector = 2340; },
     "extent 0: bytesPerSector 2340"},
    {"TocNotWholeDescriptors",
     [](std::uint8_t*, auto&, FakeSource& source) { source.blocks[kTocAddress] = MmcBlock(1, 1, 0, 0); source.blocks[kTocAddress].push_back(0); StoreBE16(source.blocks[kTocAddress].data(), 3); },
     "fullToc length 3 is not a header and whole 11-byte records"},
    {"TocLongerThanItsBlock",
     [](std::uint8_t*, auto&, FakeSource& source) { StoreBE16(source.blocks[kTocAddress].data(), 2 + 11 * 9); },
     "cannot read fullToc: not readable"},
    {"TocLengthChangedBetweenReads",
     [](std::uint8_t*, auto&, FakeSource& source) {
       source.onRead = [&source](std::uint64_t address) {
         if (address == kTocAddress) StoreBE16(source.blocks[kTocAddress].data(), 2 + 11 * 2);
       };
     },
     "fullToc changed while it was read"},
    {"CdTextNotWholePacks",
     [](std::uint8_t*, auto&, FakeSource& source) { StoreBE16(source.blocks[kCdTextAddress].data(), 2 + 17); },
     "cdText length 19 is not a header and whole 18-byte records"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, MountRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MountDescriptionTest, PlainImageMayNotClaimMoreSectorsThanTheFile) {
  StoreLE64(info_ + offsetof(MountInfo, extentTable), 0);
  StoreLE16(info_ + offsetof(MountInfo, sectorSize), 0);
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), kFileSectors * 2352 / 2048);
  std::string why;
  EXPECT_TRUE(Take(&why)) << why;
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), kFileSectors * 2352 / 2048 + 1);
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "sectorCount 115 of 2048 bytes is more than the image holds");
}

// The samples of a WAV file start at dataOffset (0 for 44) and must lie within the file.
TEST_F(MountDescriptionTest, ChecksWhereTheSamplesOfAWavFileLie) {
  StoreLE64(info_ + offsetof(MountInfo, extentTable), 0);
  info_[offsetof(MountInfo, imageKind)] = kImageKindWav;
  std::uint8_t* k = info_ + offsetof(MountInfo, kindData);
  const struct {
    std::uint32_t dataOffset;
    std::uint32_t sectors;
    const char* why;  // empty: taken
  } cases[] = {
      {0, kFileSectors - 1, ""},
      {0, kFileSectors, "sectorCount 100 of 2352 bytes is more than the image holds"},
      {2352, kFileSectors - 1, ""},
      {2353, kFileSectors - 1, "sectorCount 99 of 2352 bytes is more than the image holds"},
      {kFileSectors * 2352, 1, "sectorCount 1 of 2352 bytes is more than the image holds"},
      {kFileSectors * 2352 + 1, 1, "WAV dataOffset 235201 outside the file (235200 bytes)"},
  };
  for (const auto& c : cases) {
    StoreLE32(k + offsetof(WavKindData, dataOffset), c.dataOffset);
    StoreLE32(info_ + offsetof(MountInfo, sectorCount), c.sectors);
    std::string why;
    EXPECT_EQ(Take(&why), *c.why == 0) << c.dataOffset;
    EXPECT_EQ(why, c.why) << c.dataOffset;
  }
}

TEST_F(MountDescriptionTest, ChecksTheChunkTableOfAnIszImage) {
  StoreLE64(info_ + offsetof(MountInfo, extentTable), 0);
  StoreLE16(info_ + offsetof(MountInfo, sectorSize), 2048);
  info_[offsetof(MountInfo, imageKind)] = kImageKindIsz;
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), 64);  // two 64 KiB chunks
  std::uint8_t* k = info_ + offsetof(MountInfo, kindData);
  StoreLE64(k + offsetof(IszKindData, chunkTable), kTableAddress);
  StoreLE32(k + offsetof(IszKindData, chunkCount), 2);
  StoreLE32(k + offsetof(IszKindData, chunkSize), 65536);
  StoreLE32(k + offsetof(IszKindData, largestChunk), 1000);
  std::vector<std::uint8_t> table(24, 0);
  StoreLE32(table.data(), 1000u << 2 | 2);  // zlib, 1000 bytes at 0
  StoreLE32(table.data() + 12, 0);          // zeros
  source_.blocks[kTableAddress] = table;
  std::string why;
  ASSERT_TRUE(Take(&why)) << why;
  EXPECT_EQ(description_.chunks.size(), 2u);

  StoreLE64(table.data() + 4, kFileSectors * 2352 - 999);  // runs past the end of the file
  source_.blocks[kTableAddress] = table;
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "chunk 0: data outside the file");

  StoreLE32(k + offsetof(IszKindData, chunkCount), kMaxChunks + 1);
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "chunkCount 16777217");
}

TEST_F(MountDescriptionTest, ChecksTheSeekPointsOfAFlacImage) {
  StoreLE64(info_ + offsetof(MountInfo, extentTable), 0);
  info_[offsetof(MountInfo, imageKind)] = kImageKindFlac;
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), 10);
  std::uint8_t* k = info_ + offsetof(MountInfo, kindData);
  StoreLE64(k + offsetof(FlacKindData, seekPoints), kTableAddress);
  StoreLE32(k + offsetof(FlacKindData, seekPointCount), 2);
  StoreLE32(k + offsetof(FlacKindData, sampleRate), 44100);
  StoreLE32(k + offsetof(FlacKindData, channels), 2);
  StoreLE32(k + offsetof(FlacKindData, bitsPerSample), 16);
  StoreLE32(k + offsetof(FlacKindData, blockSize), 4096);
  StoreLE64(k + offsetof(FlacKindData, totalSamples), 5880);
  std::vector<std::uint8_t> points(16, 0);
  StoreLE32(points.data() + 4, 42);
  StoreLE32(points.data() + 8, 5880);
  StoreLE32(points.data() + 12, kFileSectors * 2352);
  source_.blocks[kTableAddress] = points;
  std::string why;
  ASSERT_TRUE(Take(&why)) << why;
  EXPECT_EQ(description_.seekPoints[1].byteOffset, kFileSectors * 2352);

  StoreLE32(info_ + offsetof(MountInfo, sectorCount), 11);  // more than 5880 samples make
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "sectorCount 11 of 2352 bytes is more than the image holds");

  StoreLE32(info_ + offsetof(MountInfo, sectorCount), 10);
  StoreLE32(points.data() + 8, 0);  // goes backwards
  source_.blocks[kTableAddress] = points;
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "seek point 1: not after the one before");
}

}  // namespace
}  // namespace nimbrova::adapterd
