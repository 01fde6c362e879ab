#include "adapterd/disc_export.h"

#include "common/msf.h"
#include "disc/memory_file_test_util.h"
#include "toc/cd_text.h"
#include "toc/full_toc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nimbrova::adapterd {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_files::MemoryFile;

constexpr std::uint32_t kRaw = 2352;
constexpr std::uint32_t kUser = 2048;

Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 2048 + seed);
  return bytes;
}

// A disc of one session over one image file in memory; *file (when given) is that file.
DiscDescription SingleFileDisc(std::uint8_t mediaType, std::uint32_t sectors, Bytes bytes,
                               MemoryFile** file = nullptr) {
  DiscDescription d;
  d.imageKind = kImageKindSingleFile;
  d.mediaType = mediaType;
  d.sessionCount = 1;
  d.sectorCount = sectors;
  auto image = std::make_unique<MemoryFile>(std::move(bytes));
  if (file != nullptr) *file = image.get();
  d.imageFile = std::move(image);
  return d;
}

TocDescriptor Point(std::uint8_t adrControl, std::uint8_t point, std::int32_t lba) {
  TocDescriptor d = MakeTocDescriptor(1, adrControl, point);
  SetPointTime(&d, LbaToMsf(lba));
  return d;
}

// A mixed-mode CD: track 1 of 100 sectors stored as user data, then a pregap of 150
// sectors the image leaves out, track 2 (audio from 250) and track 3 (audio from 400 to
// the lead-out at 500), stored raw after the data; CD-TEXT titles and a performer.
class MixedDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = Pattern(100 * kUser + 250 * kRaw, 3);
    DiscDescription d = SingleFileDisc(kMediaTypeCd, 500, bytes_, &file_);
    d.hasExtentTable = true;
    d.extents = {Extent{kSectorModeMode1, 0, 0, 0, 100, kUser, 0},
                 Extent{kSectorModeAudio, 0, 0, 250, 500, kRaw, 100 * kUser}};
    TocDescriptor a0 = MakeTocDescriptor(1, 0x14, kPointFirstTrack);
    a0.pMinute = 1;
    TocDescriptor a1 = MakeTocDescriptor(1, 0x10, kPointLastTrack);
    a1.pMinute = 3;
    const std::vector<TocDescriptor> toc = {a0, a1, Point(0x10, kPointLeadOut, 500), Point(0x14, 1, 0),
                                            Point(0x10, 2, 250), Point(0x12, 3, 400)};
    d.fullToc = WriteFullToc(1, toc);
    const std::vector<CdTextGroup> text = {{kCdTextPackTitle, {"Album", "Data", "Song \"A\"", "Song B"}},
                                           {kCdTextPackPerformer, {"Band", "", "", ""}}};
    d.cdText = WriteCdTextBlock(text, 1, 3);
    disc_ = std::make_shared<const Disc>(std::move(d));
  }

  std::string ReadAll(const DiscExport& view, const char* name) const {
    const ExportFile* file = view.Find(name);
    EXPECT_NE(file, nullptr) << name;
    if (file == nullptr) return {};
    std::string bytes(file->size, '\0');
    EXPECT_EQ(view.Read(*file, 0, bytes.size() + 100, reinterpret_cast<std::uint8_t*>(bytes.data())),
              static_cast<std::int64_t>(bytes.size()));
    return bytes;
  }

  std::string RawSectors(std::uint32_t lba, std::uint32_t count) const {
    std::string raw(std::size_t{count} * kRaw, '\0');
    EXPECT_TRUE(disc_->ReadCd(lba, count, false, reinterpret_cast<std::uint8_t*>(raw.data())).ok());
    return raw;
  }

  std::string Stored(std::size_t offset, std::size_t length) const {
    return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }

  Bytes bytes_;
  MemoryFile* file_ = nullptr;
  std::shared_ptr<const Disc> disc_;
};

TEST_F(MixedDisc, FolderHoldsTheSheetTheRawImageTheDataTrackAndEachAudioTrack) {
  const DiscExport view(disc_, 1);
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (const ExportFile& file : view.files()) files.emplace_back(file.name, file.size);
  const std::uint64_t cue = view.cueSheet().size();
  // The pregap is left out of the raw image; the data track ends before it, as READ(10)
  // of an audio track's pregap fails.
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::uint64_t>>{{"disc.cue", cue},
                                                                       {"disc.bin", 350 * kRaw},
                                                                       {"data.iso", 100 * kUser},
                                                                       {"track02.wav", 44 + 150 * kRaw},
                                                                       {"track03.wav", 44 + 100 * kRaw},
                                                                       {"info.json", 0}}));
  EXPECT_EQ(view.cueSheet(),
            "PERFORMER \"Band\"\n"
            "TITLE \"Album\"\n"
            "FILE \"disc.bin\" BINARY\n"
            "  TRACK 01 MODE1/2352\n"
            "    TITLE \"Data\"\n"
            "    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n"
            "    TITLE \"Song 'A'\"\n"
            "    PREGAP 00:02:00\n"
            "    INDEX 01 00:01:25\n"
            "  TRACK 03 AUDIO\n"
            "    TITLE \"Song B\"\n"
            "    FLAGS DCP\n"
            "    INDEX 01 00:03:25\n");
  EXPECT_EQ(ReadAll(view, "disc.cue"), view.cueSheet());
  EXPECT_EQ(view.Find("track01.wav"), nullptr);
}

TEST_F(MixedDisc, FilesReadWhatTheDriveReads) {
  const DiscExport view(disc_, 1);
  const std::string bin = ReadAll(view, "disc.bin");
  EXPECT_TRUE(bin == RawSectors(0, 100) + RawSectors(250, 250));
  EXPECT_TRUE(ReadAll(view, "data.iso") == Stored(0, 100 * kUser));

  const std::string wave = ReadAll(view, "track02.wav");
  ASSERT_EQ(wave.size(), 44 + 150 * kRaw);
  EXPECT_EQ(wave.substr(0, 4), "RIFF");
  EXPECT_EQ(wave.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wave.substr(36, 4), "data");
  std::uint8_t header[kWaveHeaderBytes];
  WriteWaveHeader(150 * kRaw, header);
  EXPECT_EQ(wave.substr(0, 44), std::string(reinterpret_cast<const char*>(header), 44));
  EXPECT_TRUE(wave.substr(44) == Stored(100 * kUser, 150 * kRaw));
}

// Reads at any offset and length give the same bytes as the whole file: across the header
// of a WAV file, across the left-out pregap in the raw image, within one sector, and past
// the end.
TEST_F(MixedDisc, RangesReadAsTheSameSliceOfTheWholeFile) {
  const DiscExport view(disc_, 1);
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t length;
  };
  const Case cases[] = {{"disc.bin", 100 * kRaw - 7, 20},    {"disc.bin", 5, 3 * kRaw},
                        {"disc.bin", 350 * kRaw - 10, 100},  {"data.iso", 1000, 5000},
                        {"data.iso", 2048 * 3, 2048 * 4},    {"track02.wav", 40, 10},
                        {"track02.wav", 44 + 588 * 4 * 7 + 3, 4001}, {"track03.wav", 0, 44}};
  for (const Case& c : cases) {
    const std::string whole = ReadAll(view, c.name);
    const ExportFile* file = view.Find(c.name);
    std::string piece(c.length, '\0');
    const std::int64_t got = view.Read(*file, c.offset, c.length, reinterpret_cast<std::uint8_t*>(piece.data()));
    const std::size_t expected = std::min<std::size_t>(c.length, whole.size() - c.offset);
    ASSERT_EQ(got, static_cast<std::int64_t>(expected)) << c.name << " at " << c.offset;
    EXPECT_TRUE(piece.substr(0, expected) == whole.substr(c.offset, expected)) << c.name << " at " << c.offset;
  }
  std::uint8_t byte = 0;
  EXPECT_EQ(view.Read(*view.Find("data.iso"), 100 * kUser, 1, &byte), 0);
}

// data.iso of a mixed-mode CD is only a part of its image: the view reads it.
TEST_F(MixedDisc, DataTrackIsNoWholeFile) {
  const DiscExport view(disc_, 1);
  EXPECT_EQ(view.WholeFileOf(*view.Find("data.iso")), nullptr);
  EXPECT_EQ(view.WholeFileOf(*view.Find("disc.bin")), nullptr);
}

// Stored bytes the file no longer holds fail the read instead of giving anything else.
TEST_F(MixedDisc, AShrunkImageFailsTheReadsOfWhatItLost) {
  const DiscExport view(disc_, 1);
  file_->bytes().resize(100 * kUser + 150 * kRaw);
  std::vector<std::uint8_t> out(4096);
  EXPECT_EQ(view.Read(*view.Find("track03.wav"), 44, out.size(), out.data()), -1);
  EXPECT_EQ(view.Read(*view.Find("track02.wav"), 44, out.size(), out.data()),
            static_cast<std::int64_t>(out.size()));
}

// A DVD has no raw sectors and no audio: its user data and the information alone.
TEST(DiscExport, DvdShowsItsUserDataOnly) {
  const DiscExport view(std::make_shared<const Disc>(SingleFileDisc(kMediaTypeDvd, 40, Pattern(40 * kUser, 9))), 0);
  ASSERT_EQ(view.files().size(), 2u);
  EXPECT_EQ(view.files()[0].name, "data.iso");
  EXPECT_EQ(view.files()[0].size, 40 * kUser);
  EXPECT_EQ(view.files()[1].name, "info.json");
  EXPECT_EQ(view.Find("disc.cue"), nullptr);
}

// A plain image's data.iso is its whole file, which the kernel may read in its place; not
// when the file ends in a part of a sector (data.iso ends before it) or has shrunk since.
TEST(DiscExport, PlainImageDataIsItsWholeFile) {
  struct Case {
    const char* name;
    std::size_t stored;
    std::size_t now;
    bool whole;
  };
  const Case cases[] = {{"whole sectors", 40 * kUser, 40 * kUser, true},
                        {"partial last sector", 40 * kUser + 100, 40 * kUser + 100, false},
                        {"shrunk", 40 * kUser, 39 * kUser, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile* image = nullptr;
    const DiscExport view(std::make_shared<const Disc>(SingleFileDisc(kMediaTypeDvd, 40, Pattern(c.stored, 9), &image)),
                          0);
    image->bytes().resize(c.now);
    EXPECT_EQ(view.WholeFileOf(*view.Find("data.iso")), c.whole ? image : nullptr);
    EXPECT_EQ(view.WholeFileOf(*view.Find("info.json")), nullptr);
  }
}

// disc.bin of a raw image of one file that leaves nothing out (a cue sheet over one BIN)
// is that file; not when the file ends in a part of a sector, which disc.bin leaves out.
TEST(DiscExport, RawImageOfOneFileIsItsWholeFile) {
  for (const std::size_t tail : {std::size_t{0}, std::size_t{100}}) {
    SCOPED_TRACE(tail);
    MemoryFile* image = nullptr;
    DiscDescription d = SingleFileDisc(kMediaTypeCd, 20, Pattern(20 * kRaw + tail, 4), &image);
    d.hasExtentTable = true;
    d.extents = {Extent{kSectorModeMode1, kRawPartSync | kRawPartHeader | kRawPartEdcEcc, 0, 0, 10, kRaw, 0},
                 Extent{kSectorModeAudio, 0, 0, 10, 20, kRaw, 10 * kRaw}};
    const DiscExport view(std::make_shared<const Disc>(std::move(d)), 0);
    EXPECT_EQ(view.WholeFileOf(*view.Find("disc.bin")), tail == 0 ? image : nullptr);
  }
}

}  // namespace
}  // namespace nimbrova::adapterd
