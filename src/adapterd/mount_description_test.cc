/*
 * Tests TakeMountDescription against a fake client. Addressed blocks are stored in a map, and
 * handles are real descriptors of temporary files created by the test process. A fixture builds a
 * valid raw two-track disc, and each test or parameterized refusal case changes a single field and
 * expects the exact reason text, so the order of the checks is pinned too. A subclass builds a
 * four-file disc and also checks, by counting /proc/self/fd, that every refusal releases the files
 * it took. Successful descriptions are handed to Disc, so reads through the extents are checked
 * against the source bytes.
 */
#include "adapterd/mount_description.h"

#include "common/bytes.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <unistd.h>

namespace nimbrova::adapterd {
namespace {

// Blocks at made-up addresses and handles that are real descriptors of this process.
class FakeSource : public MountSource {
 public:
  // A read succeeds only if the whole range lies inside one stored block. A table whose count is
  // larger than its block therefore fails to read, as a short client buffer would.
  bool ReadBlock(std::uint64_t address, void* out, std::size_t length) override {
    for (const auto& [start, bytes] : blocks) {
      // The comparisons are written as subtractions after address >= start, so a huge length
      // cannot wrap them.
      if (address >= start && address - start <= bytes.size() && length <= bytes.size() - (address - start)) {
        std::memcpy(out, bytes.data() + (address - start), length);
        // onRead runs after the copy, so a change it makes shows up only in the next read of that
        // address.
        if (onRead) onRead(address);
        return true;
      }
    }
    return false;
  }
  // Counting calls lets tests check how many files were taken; the count goes up even when dup
  // fails.
  int TakeFile(std::uint64_t handle) override {
    ++filesTaken;
    // dup returns a new descriptor for a live handle and -1 for one that is not open, such as
    // 999999.
    return ::dup(static_cast<int>(handle));
  }
  std::string LastFailure() const override { return "not readable"; }

  // Blocks are keyed by their start address; the tests keep their addresses 64 KiB apart, so
  // ranges never overlap.
  std::map<std::uint64_t, std::vector<std::uint8_t>> blocks;
  int filesTaken = 0;
  // Runs after each read: the client changing its memory while the adapter reads it.
  std::function<void(std::uint64_t address)> onRead;
};

// These are fixed, distinct addresses, so each table's block can be replaced without affecting the
// others.
constexpr std::uint64_t kExtentAddress = 0x10000;
constexpr std::uint64_t kTocAddress = 0x20000;
constexpr std::uint64_t kCdTextAddress = 0x30000;
constexpr std::uint64_t kTableAddress = 0x40000;
// The fixture's image file holds 100 raw sectors, that is 235200 bytes.
constexpr std::uint32_t kFileSectors = 100;

// Writes a 4-byte table header holding the count, followed by 24-byte records at the offsets
// LoadExtent reads. The count is truncated to 16 bits, so 4097 extents still give the code a count
// of 4097.
std::vector<std::uint8_t> ExtentBlock(const std::vector<Extent>& extents) {
  std::vector<std::uint8_t> block(4 + 24 * extents.size());
  StoreLE16(block.data(), static_cast<std::uint16_t>(extents.size()));
  for (std::size_t i = 0; i < extents.size(); ++i) {
    std::uint8_t* p = block.data() + 4 + 24 * i;
    p[0] = extents[i].sectorMode;
    p[1] = extents[i].rawParts;
    StoreLE16(p + 2, extents[i].source);
    StoreLE32(p + 4, extents[i].firstSector);
    StoreLE32(p + 8, extents[i].endSector);
    StoreLE32(p + 12, extents[i].bytesPerSector);
    StoreLE64(p + 16, extents[i].fileOffset);
  }
  return block;
}

// Lays the entries out with offsetof, so the block matches SourceEntry's declared layout field by
// field.
std::vector<std::uint8_t> SourceBlock(const std::vector<SourceEntry>& sources) {
  std::vector<std::uint8_t> block(sizeof(SourceEntry) * sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::uint8_t* p = block.data() + sizeof(SourceEntry) * i;
    StoreLE64(p + offsetof(SourceEntry, file), sources[i].file);
    p[offsetof(SourceEntry, kind)] = sources[i].kind;
    std::memcpy(p + offsetof(SourceEntry, reserved), sources[i].reserved, sizeof(SourceEntry::reserved));
    std::memcpy(p + offsetof(SourceEntry, kindData), sources[i].kindData, kKindDataSize);
  }
  return block;
}

// Returns nullptr if no temporary file could be made; the callers assert on that. The flush
// ensures the bytes are visible through a duplicated descriptor.
std::FILE* FileOf(const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::tmpfile();
  if (file != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
  }
  return file;
}

// The bytes differ by position, by 2048-byte block and by seed. A read from the wrong file or at
// the wrong offset therefore compares unequal.
std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 2048 * 7 + seed);
  return bytes;
}

// Counts the process's open descriptors. The iterator's own descriptor is counted in both calls,
// so comparing two counts stays fair.
std::size_t OpenDescriptors() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

// A block of the MMC layout: big-endian length, two header bytes, records.
std::vector<std::uint8_t> MmcBlock(std::uint8_t first, std::uint8_t second, std::size_t records,
                                   std::size_t recordBytes) {
  // The record bytes are set to 0x11 so that tests can tell a kept copy apart from a changed
  // source block.
  std::vector<std::uint8_t> block(4 + records * recordBytes, 0x11);
  // The stored length excludes its own 2 bytes; for 5 records of 11 bytes, that gives 4 + 55 - 2 =
  // 57.
  StoreBE16(block.data(), static_cast<std::uint16_t>(block.size() - 2));
  block[2] = first;
  block[3] = second;
  return block;
}

class MountDescriptionTest : public ::testing::Test {
 protected:
  // Builds an image file and an info block that TakeMountDescription accepts as they stand; each
  // test then breaks or changes only what it is testing.
  void SetUp() override {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The zeroed content is enough here: these checks look only at the file's size.
    const std::vector<std::uint8_t> data(kFileSectors * 2352, 0);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
    std::fflush(file);
    file_ = file;
    // A raw two-track disc: data, 150 stored-nowhere sectors, audio.
    std::memset(info_, 0, sizeof(info_));
    const char16_t path[] = u"/images/x.bin";
    for (std::size_t i = 0; path[i] != 0; ++i) StoreLE16(info_ + 2 * i, path[i]);
    // The fixture passes its own descriptor number as the client handle; FakeSource duplicates it.
    StoreLE64(info_ + offsetof(MountInfo, imageFile), static_cast<std::uint64_t>(::fileno(file)));
    StoreLE16(info_ + offsetof(MountInfo, sectorSize), 2352);
    info_[offsetof(MountInfo, mediaType)] = kMediaTypeCd;
    info_[offsetof(MountInfo, imageKind)] = kImageKindSingleFile;
    info_[offsetof(MountInfo, sessionCount)] = 1;
    // Sectors 0 to 59 and 210 to 249 are stored, 60 + 40 = 100 sectors, so the file is filled
    // exactly.
    StoreLE32(info_ + offsetof(MountInfo, sectorCount), kFileSectors + 150);
    StoreLE64(info_ + offsetof(MountInfo, extentTable), kExtentAddress);
    StoreLE64(info_ + offsetof(MountInfo, fullToc), kTocAddress);
    StoreLE64(info_ + offsetof(MountInfo, cdText), kCdTextAddress);
    // The fields are in Extent order: mode, rawParts, source, firstSector, endSector,
    // bytesPerSector, fileOffset. The audio run starts in the file right after the 60 data
    // sectors.
    extents_ = {{kSectorModeMode1, 0x0F, 0, 0, 60, 2352, 0},
                {kSectorModeAudio, 0, 0, 210, kFileSectors + 150, 2352, 60 * 2352}};
    // This TOC has session 1 as both first and last, with 5 descriptors of 11 bytes; the CD-TEXT
    // has 3 packs of 18 bytes.
    source_.blocks[kTocAddress] = MmcBlock(1, 1, 5, 11);
    source_.blocks[kCdTextAddress] = MmcBlock(0, 0, 3, 18);
  }
  void TearDown() override { std::fclose(file_); }

  // The extent block is rebuilt from extents_ on every call, so changes a test makes between calls
  // take effect.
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
  // The held descriptor is the duplicate, not the handle the client passed.
  EXPECT_NE(static_cast<const HeldFile&>(*description_.imageFile).fd(), ::fileno(file_));
  EXPECT_EQ(description_.imageFile->size(), kFileSectors * 2352u);
  std::uint8_t tail[2];
  // Two bytes ending exactly at the file's end can be read; starting one byte later, the read runs
  // past the end and fails.
  EXPECT_TRUE(description_.imageFile->ReadAt(kFileSectors * 2352 - 2, tail, 2));
  EXPECT_FALSE(description_.imageFile->ReadAt(kFileSectors * 2352 - 1, tail, 2));

  // The copy stays with the adapter when the client's blocks change.
  source_.blocks[kTocAddress][5] = 0x99;
  EXPECT_EQ(description_.fullToc[5], 0x11);
  // Moving the description into Disc checks that the validated extents answer sector lookups.
  Disc disc(std::move(description_));
  EXPECT_EQ(disc.FindExtent(59)->sectorMode, kSectorModeMode1);
  // Sector 60 is inside the 150-sector gap that no extent covers; 250 is one past the last sector.
  EXPECT_EQ(disc.FindExtent(60), nullptr);  // the unstored pregap
  EXPECT_EQ(disc.FindExtent(210)->sectorMode, kSectorModeAudio);
  EXPECT_EQ(disc.FindExtent(kFileSectors + 150), nullptr);
}

// Without the sort in CheckExtents, the third extent [20, 60) would be compared with [210, 250)
// and refused.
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

// A refusal case has a test name, a change made to the fixture's info, extents or source, and the
// exact reason expected.
struct RefusalCase {
  const char* name;
  std::function<void(std::uint8_t* info, std::vector<Extent>& extents, FakeSource& source)> change;
  const char* why;
};

class MountRefusalTest : public MountDescriptionTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each case starts from the valid fixture, so exactly one check is broken and only its reason can
// come out.
TEST_P(MountRefusalTest, RefusesWithItsReason) {
  GetParam().change(info_, extents_, source_);
  std::string why;
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, GetParam().why);
}

// The cases are in the order the code checks them. A case that breaks one field does not reach the
// later checks.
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
       // One record gives a block of 28 bytes, while a count of 2 asks to read 52.
       std::vector<std::uint8_t> block = ExtentBlock({{1, 0, 0, 0, 10, 2352, 0}});
       // Only the count is raised; the block itself keeps its single record.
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
    {"ExtentNamesASecondFile", [](std::uint8_t*, auto& extents, auto&) { extents[1].source = 1; },
     "extent 1: source 1, the image has 1 file"},
    {"ExtentsOverlap",
     [](std::uint8_t*, auto& extents, auto&) {
       // Sector range [0, 215) runs into extent 1's [210, 250).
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

// Each case's name field is used as its test name, so a failing case reports it.
INSTANTIATE_TEST_SUITE_P(Refusals, MountRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Without an extent table, sectorSize 0 selects 2048-byte units over the whole file: 235200 / 2048
// rounds down to 114.
TEST_F(MountDescriptionTest, PlainImageMayNotClaimMoreSectorsThanTheFile) {
  StoreLE64(info_ + offsetof(MountInfo, extentTable), 0);
  StoreLE16(info_ + offsetof(MountInfo, sectorSize), 0);
  // 114 × 2048 = 233472 fits in the 235200-byte file.
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), kFileSectors * 2352 / 2048);
  std::string why;
  EXPECT_TRUE(Take(&why)) << why;
  // 115 × 2048 = 235520 is 320 bytes more than the file holds.
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), kFileSectors * 2352 / 2048 + 1);
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "sectorCount 115 of 2048 bytes is more than the image holds");
}

// The samples of a WAV file start at dataOffset (0 for 44) and must lie within the file.
TEST_F(MountDescriptionTest, ChecksWhereTheSamplesOfAWavFileLie) {
  // With no extent table, a WAV image uses 2352-byte frames over the bytes from dataOffset to the
  // end of the file.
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
  // dataOffset 0 does not count as the file's start: 100 sectors are refused while 99 are taken.
  // dataOffset 2353 leaves 232847 bytes, one short of 99 × 2352.
  for (const auto& c : cases) {
    StoreLE32(k + offsetof(WavKindData, dataOffset), c.dataOffset);
    StoreLE32(info_ + offsetof(MountInfo, sectorCount), c.sectors);
    std::string why;
    EXPECT_EQ(Take(&why), *c.why == 0) << c.dataOffset;
    EXPECT_EQ(why, c.why) << c.dataOffset;
  }
}

// Walks one ISZ setup through acceptance, a chunk that runs past the file, and a chunk count over
// the cap.
TEST_F(MountDescriptionTest, ChecksTheChunkTableOfAnIszImage) {
  StoreLE64(info_ + offsetof(MountInfo, extentTable), 0);
  StoreLE16(info_ + offsetof(MountInfo, sectorSize), 2048);
  info_[offsetof(MountInfo, imageKind)] = kImageKindIsz;
  // 64 sectors of 2048 bytes equal 2 chunks × 65536 bytes, so the sector count fills the chunks
  // exactly.
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), 64);  // two 64 KiB chunks
  std::uint8_t* k = info_ + offsetof(MountInfo, kindData);
  StoreLE64(k + offsetof(IszKindData, chunkTable), kTableAddress);
  StoreLE32(k + offsetof(IszKindData, chunkCount), 2);
  StoreLE32(k + offsetof(IszKindData, chunkSize), 65536);
  StoreLE32(k + offsetof(IszKindData, largestChunk), 1000);
  // Two 12-byte entries: lengthAndType at byte 0 and fileOffset at byte 4 of each.
  std::vector<std::uint8_t> table(24, 0);
  // Type 2 is stored and capped only by largestChunk, which is exactly 1000 here.
  StoreLE32(table.data(), 1000u << 2 | 2);  // zlib, 1000 bytes at 0
  StoreLE32(table.data() + 12, 0);          // zeros
  source_.blocks[kTableAddress] = table;
  std::string why;
  ASSERT_TRUE(Take(&why)) << why;
  EXPECT_EQ(description_.chunks.size(), 2u);

  // Offset 234201 plus 1000 bytes ends at 235201, one byte past the file.
  StoreLE64(table.data() + 4, kFileSectors * 2352 - 999);  // runs past the end of the file
  source_.blocks[kTableAddress] = table;
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "chunk 0: data outside the file");

  // The count is refused before the table is read, so the entries' contents no longer matter.
  StoreLE32(k + offsetof(IszKindData, chunkCount), kMaxChunks + 1);
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "chunkCount 16777217");
}

// A FLAC file of 5880 samples (10 sectors) as the client describes it, with two seek
// points at kTableAddress: the first frame at 42, the closing entry at the file's end. The
// adapter checks the numbers; it decodes nothing.
// Two seek points: the first frame at byte 42, the closing one at the file's end.
std::vector<std::uint8_t> TwoSeekPoints(std::uint32_t totalSamples, std::uint32_t fileSize) {
  // Two 8-byte points, each a firstSample followed by a byteOffset. The first point is sample 0 at
  // byte 42; the second is totalSamples at fileSize.
  std::vector<std::uint8_t> points(16, 0);
  StoreLE32(points.data() + 4, 42);
  StoreLE32(points.data() + 8, totalSamples);
  StoreLE32(points.data() + 12, fileSize);
  return points;
}

// 5880 stereo 16-bit samples decode to 23520 bytes, exactly 10 raw sectors.
void DescribeFlac(std::uint8_t* k, FakeSource& source, std::uint32_t fileSize) {
  StoreLE64(k + offsetof(FlacKindData, seekPoints), kTableAddress);
  StoreLE32(k + offsetof(FlacKindData, seekPointCount), 2);
  StoreLE32(k + offsetof(FlacKindData, sampleRate), 44100);
  StoreLE32(k + offsetof(FlacKindData, channels), 2);
  StoreLE32(k + offsetof(FlacKindData, bitsPerSample), 16);
  StoreLE32(k + offsetof(FlacKindData, blockSize), 4096);
  StoreLE64(k + offsetof(FlacKindData, totalSamples), 5880);
  source.blocks[kTableAddress] = TwoSeekPoints(5880, fileSize);
}

// Checks FLAC acceptance, the decoded-length bound without an extent table, and the rule that seek
// points strictly increase.
TEST_F(MountDescriptionTest, ChecksTheSeekPointsOfAFlacImage) {
  StoreLE64(info_ + offsetof(MountInfo, extentTable), 0);
  info_[offsetof(MountInfo, imageKind)] = kImageKindFlac;
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), 10);
  DescribeFlac(info_ + offsetof(MountInfo, kindData), source_, kFileSectors * 2352);
  std::string why;
  ASSERT_TRUE(Take(&why)) << why;
  // The closing point may sit at the file's end, since the bound allows byteOffset == size().
  EXPECT_EQ(description_.seekPoints[1].byteOffset, kFileSectors * 2352);

  // 11 × 2352 = 25872 is more than the 23520 bytes that 5880 samples decode to.
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), 11);  // more than 5880 samples make
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "sectorCount 11 of 2352 bytes is more than the image holds");

  StoreLE32(info_ + offsetof(MountInfo, sectorCount), 10);
  // The second point's firstSample becomes 0, not after the first's 0, so the strictly-increasing
  // check refuses it.
  StoreLE32(source_.blocks[kTableAddress].data() + 8, 0);  // goes backwards
  EXPECT_FALSE(Take(&why));
  EXPECT_EQ(why, "seek point 1: not after the one before");
}

// A Monkey's Audio file of one frame; frames longer than the format's longest are refused,
// since each is decoded whole.
TEST_F(MountDescriptionTest, ChecksTheFrameLengthOfAMonkeysAudioImage) {
  // Checks blocksPerFrame against its cap; the accepted value 1179648 is 73728 × 16, and one more
  // is refused.
  StoreLE64(info_ + offsetof(MountInfo, extentTable), 0);
  info_[offsetof(MountInfo, imageKind)] = kImageKindMonkeysAudio;
  StoreLE32(info_ + offsetof(MountInfo, sectorCount), 10);
  std::uint8_t* k = info_ + offsetof(MountInfo, kindData);
  StoreLE64(k + offsetof(ApeKindData, seekPoints), kTableAddress);
  StoreLE32(k + offsetof(ApeKindData, seekPointCount), 2);
  StoreLE32(k + offsetof(ApeKindData, totalBlocks), 5880);
  StoreLE32(k + offsetof(ApeKindData, firstFrameOffset), 42);
  StoreLE16(k + offsetof(ApeKindData, formatVersion), 3990);
  StoreLE16(k + offsetof(ApeKindData, bitsPerSample), 16);
  StoreLE16(k + offsetof(ApeKindData, channels), 2);
  source_.blocks[kTableAddress] = TwoSeekPoints(5880, kFileSectors * 2352);
  std::string why;
  // Both values are tried on the same setup; why keeps the second refusal's reason for the check
  // after the loop.
  for (const std::uint32_t blocksPerFrame : {73728u * 16, 73728u * 16 + 1}) {
    StoreLE32(k + offsetof(ApeKindData, blocksPerFrame), blocksPerFrame);
    EXPECT_EQ(Take(&why), blocksPerFrame <= 73728 * 16) << blocksPerFrame << ": " << why;
  }
  EXPECT_EQ(why, "APE blocksPerFrame 1179649 out of range");
}

// Placed apart from the other tables, so the source table and the FLAC seek points never share a
// block.
constexpr std::uint64_t kSourceAddress = 0x60000;

// A disc laid over several files (imageKind 10), as a cue sheet with a FILE per track
// describes it: a data track in the image file (source 0), an audio track in a WAV file
// whose samples start at byte 78 after a pregap that is not stored, one in a binary file
// from its second sector on, and one in a FLAC file.
class MultiFileTest : public MountDescriptionTest {
 protected:
  // Points imageFile at the data file and adds three more files, for four sources in all.
  void SetUp() override {
    MountDescriptionTest::SetUp();
    data_ = FileOf(dataBytes_);
    wav_ = FileOf(wavBytes_);
    track_ = FileOf(trackBytes_);
    // The "FLAC" file is 1000 bytes of filler. It is only taken and checked, not decoded, until
    // the read test.
    flac_ = FileOf(std::vector<std::uint8_t>(1000, 0x66));
    ASSERT_TRUE(data_ != nullptr && wav_ != nullptr && track_ != nullptr && flac_ != nullptr);
    StoreLE64(info_ + offsetof(MountInfo, imageFile), static_cast<std::uint64_t>(::fileno(data_)));
    info_[offsetof(MountInfo, imageKind)] = kImageKindMultiFile;
    StoreLE16(info_ + offsetof(MountInfo, sectorSize), 0);
    StoreLE32(info_ + offsetof(MountInfo, sectorCount), 50);
    StoreLE64(info_ + offsetof(MountInfo, fullToc), 0);
    StoreLE64(info_ + offsetof(MountInfo, cdText), 0);
    std::uint8_t* k = info_ + offsetof(MountInfo, kindData);
    StoreLE64(k + offsetof(MultiFileKindData, sourceTable), kSourceAddress);
    StoreLE32(k + offsetof(MultiFileKindData, sourceCount), 4);

    // Source 0 keeps file 0, as TakeSources requires; the other sources each name a handle.
    sources_.assign(4, SourceEntry{});
    sources_[0].kind = kImageKindSingleFile;
    sources_[1].kind = kImageKindWav;
    sources_[1].file = static_cast<std::uint64_t>(::fileno(wav_));
    StoreLE32(sources_[1].kindData + offsetof(WavKindData, dataOffset), 78);
    sources_[2].kind = kImageKindSingleFile;
    sources_[2].file = static_cast<std::uint64_t>(::fileno(track_));
    sources_[3].kind = kImageKindFlac;
    sources_[3].file = static_cast<std::uint64_t>(::fileno(flac_));
    // The FLAC source's closing seek point is set to 1000 bytes, the file's size.
    DescribeFlac(sources_[3].kindData, source_, 1000);

    // Sectors 20 to 21 form a pregap in source 1 with no stored bytes; 22 to 31 are WAV samples;
    // 32 to 39 are the binary file from byte 2352; 40 to 49 are the FLAC source's 10 decoded
    // sectors.
    extents_ = {{kSectorModeMode1, 0, 0, 0, 20, 2048, 0},
                {kSectorModeAudio, 0, 1, 20, 22, 0, 0},
                {kSectorModeAudio, 0, 1, 22, 32, 2352, 0},
                {kSectorModeAudio, 0, 2, 32, 40, 2352, 2352},
                {kSectorModeAudio, 0, 3, 40, 50, 2352, 0}};
  }
  // Closes only the files that were opened, so a SetUp that failed partway still tears down.
  void TearDown() override {
    for (std::FILE* file : {data_, wav_, track_, flac_}) {
      if (file != nullptr) std::fclose(file);
    }
    MountDescriptionTest::TearDown();
  }

  // The source block is rebuilt on each call, so a case's edits to sources_ take effect.
  bool TakeMulti(std::string* why) {
    source_.blocks[kSourceAddress] = SourceBlock(sources_);
    return Take(why);
  }

  // Distinct seeds give each file its own content, so a read from the wrong source shows up in the
  // comparison.
  const std::vector<std::uint8_t> dataBytes_ = Pattern(20 * 2048, 1);
  const std::vector<std::uint8_t> wavBytes_ = Pattern(78 + 10 * 2352, 2);
  const std::vector<std::uint8_t> trackBytes_ = Pattern(9 * 2352, 3);
  std::FILE* data_ = nullptr;
  std::FILE* wav_ = nullptr;
  std::FILE* track_ = nullptr;
  std::FILE* flac_ = nullptr;
  std::vector<SourceEntry> sources_;
};

// Checks that four files are taken, that source 0 reuses imageFile, and that Disc reads each
// extent from its own file at its own offset.
TEST_F(MultiFileTest, TakesEveryFileAndReadsEachExtentFromItsOwn) {
  std::string why;
  ASSERT_TRUE(TakeMulti(&why)) << why;
  // imageFile plus sources 1 to 3: source 0 takes no file of its own.
  EXPECT_EQ(source_.filesTaken, 4);
  ASSERT_EQ(description_.sources.size(), 4u);
  // Source 0's file stays null, and SourceFile(0) resolves to imageFile.
  EXPECT_EQ(description_.sources[0].file, nullptr);  // source 0 reads imageFile
  EXPECT_EQ(description_.SourceFile(0), description_.imageFile.get());
  EXPECT_EQ(description_.sources[2].file->size(), trackBytes_.size());
  EXPECT_EQ(description_.sources[1].kind, kImageKindWav);
  ASSERT_EQ(description_.sources[3].seekPoints.size(), 2u);
  EXPECT_EQ(description_.sources[3].seekPoints[1].byteOffset, 1000u);
  EXPECT_EQ(description_.extents[3].source, 2u);

  Disc disc(std::move(description_));
  std::vector<std::uint8_t> data(20 * 2048);
  // Twenty 2048-byte user-data sectors come straight from the data file.
  ASSERT_TRUE(disc.ReadUserData(0, 20, data.data()).ok());
  EXPECT_EQ(data, dataBytes_);
  // The pregap's silence, the WAV file's samples, the binary file's sectors.
  std::vector<std::uint8_t> expected(2 * 2352, 0);
  expected.insert(expected.end(), wavBytes_.begin() + 78, wavBytes_.end());
  expected.insert(expected.end(), trackBytes_.begin() + 2352, trackBytes_.end());
  std::vector<std::uint8_t> audio(20 * 2352);
  // Sectors 20 to 39 span the pregap, the WAV track and the binary track in one read.
  ASSERT_TRUE(disc.ReadCd(20, 20, false, audio.data()).ok());
  EXPECT_TRUE(audio == expected);
  // The FLAC file is no FLAC stream: its sectors alone fail.
  EXPECT_EQ(disc.ReadCd(40, 1, false, audio.data()), kSenseUnrecoveredReadError);
}

// A refusal case that changes the info, extents or source entries of the four-file fixture.
struct MultiFileRefusal {
  const char* name;
  std::function<void(std::uint8_t* info, std::vector<Extent>& extents, std::vector<SourceEntry>& sources)> change;
  const char* why;
};

// Uses the four-file fixture, so every case starts from an accepted multi-file disc.
class MultiFileRefusalTest : public MultiFileTest, public ::testing::WithParamInterface<MultiFileRefusal> {};

// Each refusal releases every file it took.
TEST_P(MultiFileRefusalTest, RefusesWithItsReasonAndKeepsNoFile) {
  // Descriptors are counted after the change but before the call, so any descriptor the call
  // leaves open shows up as a difference.
  GetParam().change(info_, extents_, sources_);
  // The count includes the fixture's own temporary files, which stay open in both counts.
  const std::size_t before = OpenDescriptors();
  std::string why;
  EXPECT_FALSE(TakeMulti(&why));
  EXPECT_EQ(why, GetParam().why);
  EXPECT_EQ(OpenDescriptors(), before);
}

// Sets only the source count; the source block still holds the fixture's four entries.
void SetSourceCount(std::uint8_t* info, std::uint32_t count) {
  StoreLE32(info + offsetof(MountInfo, kindData) + offsetof(MultiFileKindData, sourceCount), count);
}

const MultiFileRefusal kMultiFileRefusals[] = {
    {"NoSourceTable",
     [](std::uint8_t* info, auto&, auto&) {
       // With the table address 0, the refusal comes before the table is read.
       StoreLE64(info + offsetof(MountInfo, kindData) + offsetof(MultiFileKindData, sourceTable), 0);
     },
     "several-file image without a sourceTable"},
    {"NoSources", [](std::uint8_t* info, auto&, auto&) { SetSourceCount(info, 0); }, "sourceCount 0"},
    {"MoreSourcesThanTracks", [](std::uint8_t* info, auto&, auto&) { SetSourceCount(info, kMaxSources + 1); },
     "sourceCount 100"},
    {"SourceTableShorterThanItsCount", [](std::uint8_t* info, auto&, auto&) { SetSourceCount(info, 5); },
     "cannot read sourceTable: not readable"},
    {"NoExtentTable",
     [](std::uint8_t* info, auto&, auto&) { StoreLE64(info + offsetof(MountInfo, extentTable), 0); },
     "several-file image without an extentTable"},
    {"FirstSourceWithAFile", [](std::uint8_t*, auto&, auto& sources) { sources[0].file = sources[1].file; },
     "source 0: a file of its own (its file is imageFile)"},
    {"LaterSourceWithoutAFile", [](std::uint8_t*, auto&, auto& sources) { sources[2].file = 0; },
     "source 2: no file"},
    {"LaterSourceFileNotOpen", [](std::uint8_t*, auto&, auto& sources) { sources[2].file = 999999; },
     "cannot take the file of source 2: not readable"},
    {"SourceOfAnotherKind", [](std::uint8_t*, auto&, auto& sources) { sources[2].kind = kImageKindIsz; },
     "source 2: kind 6"},
    {"SourceOfSeveralFiles", [](std::uint8_t*, auto&, auto& sources) { sources[2].kind = kImageKindMultiFile; },
     "source 2: kind 10"},
    {"SourceReservedBytes", [](std::uint8_t*, auto&, auto& sources) { sources[1].reserved[2] = 1; },
     "source 1: reserved bytes not zero"},
    {"WavSamplesPastItsFile",
     [](std::uint8_t*, auto&, auto& sources) {
       // That offset is one byte past the 23598-byte WAV file.
       StoreLE32(sources[1].kindData + offsetof(WavKindData, dataOffset), 78 + 10 * 2352 + 1);
     },
     "source 1: WAV dataOffset 23599 outside the file (23598 bytes)"},
    {"FlacWithoutSeekPoints",
     [](std::uint8_t*, auto&, auto& sources) {
       // A declared count of 0 is refused inside TakeStreamData, after the files have been taken.
       StoreLE32(sources[3].kindData + offsetof(FlacKindData, seekPointCount), 0);
     },
     "source 3: seekPointCount 0"},
    {"MoreSeekPointsThanOneFileMayHave",
     [](std::uint8_t*, auto&, auto& sources) {
       // Source 2 becomes a copy of the FLAC entry, keeping its 2 declared points.
       sources[2] = sources[3];  // two FLAC files
       // 2 + 4194303 = 4194305 points, one over the cap, refused before any file is taken.
       StoreLE32(sources[3].kindData + offsetof(FlacKindData, seekPointCount), kMaxSeekPoints - 1);
     },
     "seek points of all files together 4194305, more than 4194304"},
    {"ExtentInASourceThatIsNot", [](std::uint8_t*, auto& extents, auto&) { extents[3].source = 4; },
     "extent 3: source 4, the image has 4 files"},
    {"GapInASourceThatIsNot", [](std::uint8_t*, auto& extents, auto&) { extents[1].source = 7; },
     "extent 1: source 7, the image has 4 files"},
    // Each extent is measured against its own file: 8 sectors from the second of 9 fit
    // the binary file, from the third they do not; the WAV file's samples start at 78.
    {"ExtentDataPastItsFile", [](std::uint8_t*, auto& extents, auto&) { extents[3].fileOffset = 2 * 2352; },
     "extent 3: data outside the file of source 2 (offset 4704, 18816 bytes, file 21168)"},
    {"ExtentPastTheWavSamples", [](std::uint8_t*, auto& extents, auto&) { extents[2].fileOffset = 1; },
     "extent 2: data outside the file of source 1 (offset 1, 23520 bytes, file 23520)"},
    {"ExtentPastTheDecodedAudio", [](std::uint8_t*, auto& extents, auto&) { extents[4].fileOffset = 4; },
     "extent 4: data outside the file of source 3 (offset 4, 23520 bytes, file 23520)"},
    {"ExtentsOverlapAcrossFiles", [](std::uint8_t*, auto& extents, auto&) {
       // Extent 3 now covers [31, 40), which meets extent 2's [22, 32) at sector 31.
       extents[3].firstSector = 31;
       // 9 sectors from offset 0 use 21168 bytes, exactly its file's size, so only the overlap is
       // refused.
       extents[3].fileOffset = 0;  // still inside its file
     },
     "extents 2 and 3 overlap"},
};

// Names each instance after its case, as the single-file refusals do.
INSTANTIATE_TEST_SUITE_P(Refusals, MultiFileRefusalTest, ::testing::ValuesIn(kMultiFileRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrova::adapterd
