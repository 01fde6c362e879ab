#include "disc/disc.h"

#include "common/bytes.h"
#include "common/ecma130.h"
#include "common/msf.h"
#include "disc/audio_layout_test_util.h"
#include "disc/decoded_audio_test_util.h"
#include "disc/memory_file_test_util.h"
#include "disc/sector_codec.h"
#include "protocol/extent_test_util.h"
#include "toc/full_toc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace nimbrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing_files::MemoryFile;

// Bytes that differ from sector to sector and within one.
Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 2048 * 7 + seed);
  return bytes;
}

DiscDescription Description(std::uint8_t kind, std::uint32_t sectors, Bytes file) {
  DiscDescription d;
  d.imageKind = kind;
  d.mediaType = kMediaTypeCd;
  d.sessionCount = 1;
  d.sectorCount = sectors;
  d.imageFile = std::make_unique<MemoryFile>(std::move(file));
  return d;
}

TocDescriptor Point(std::uint8_t session, std::uint8_t adrControl, std::uint8_t point, std::int32_t lba) {
  TocDescriptor d = MakeTocDescriptor(session, adrControl, point);
  SetPointTime(&d, LbaToMsf(lba));
  return d;
}

TEST(Disc, PlainImageReadsItsBlocksAndGeneratesRawSectors) {
  const Bytes file = Pattern(30 * 2048, 1);
  const Disc disc(Description(kImageKindSingleFile, 30, file));
  Bytes data(3 * 2048);
  ASSERT_TRUE(disc.ReadUserData(16, 3, data.data()).ok());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 16 * 2048));

  Bytes raw(2 * (2352 + 96));
  ASSERT_TRUE(disc.ReadCd(16, 2, true, raw.data()).ok());
  for (int k = 0; k < 2; ++k) {
    const std::uint8_t* sector = raw.data() + k * (2352 + 96);
    EXPECT_TRUE(CheckMode1Sector(sector)) << k;
    EXPECT_TRUE(std::equal(sector + 16, sector + 16 + 2048, file.begin() + (16 + k) * 2048)) << k;
    // Header 00:02:16 + k in BCD, mode 1.
    EXPECT_EQ(sector[12], 0x00);
    EXPECT_EQ(sector[13], 0x02);
    EXPECT_EQ(sector[14], 0x16 + k);
    EXPECT_EQ(sector[15], 1);
  }
  // One data track from 0 to the lead-out.
  ASSERT_EQ(disc.tracks().size(), 1u);
  EXPECT_TRUE(disc.tracks()[0].data());
  EXPECT_EQ(disc.tracks()[0].end, 30u);
}

TEST(Disc, ReadsOutsideTheDiscOrOfTheWrongKindFailWithADrivesSense) {
  const Disc plain(Description(kImageKindSingleFile, 30, Pattern(30 * 2048, 2)));
  Bytes buffer(4 * 2448);
  EXPECT_EQ(plain.ReadUserData(30, 1, buffer.data()), kSenseAddressOutOfRange);
  EXPECT_EQ(plain.ReadUserData(28, 3, buffer.data()), kSenseAddressOutOfRange);
  EXPECT_EQ(plain.ReadCd(29, 2, false, buffer.data()), kSenseAddressOutOfRange);
  EXPECT_TRUE(plain.ReadUserData(29, 1, buffer.data()).ok());

  // Audio: READ(10) is an illegal mode; READ CD gives the PCM as stored after the header.
  const Bytes pcm = Pattern(44 + 4 * 2352, 3);
  const Disc audio(Description(kImageKindWav, 4, pcm));
  EXPECT_EQ(audio.ReadUserData(0, 1, buffer.data()), kSenseIllegalModeForTrack);
  ASSERT_TRUE(audio.ReadCd(1, 2, false, buffer.data()).ok());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2 * 2352, pcm.begin() + 44 + 2352));
  EXPECT_FALSE(audio.tracks()[0].data());
  // Samples behind other chunks start where the kindData says.
  const Bytes chunkedFile = Pattern(78 + 4 * 2352, 7);
  DiscDescription chunked = Description(kImageKindWav, 4, chunkedFile);
  StoreLE32(chunked.kindData.data() + offsetof(WavKindData, dataOffset), 78);
  const Disc chunkedAudio(std::move(chunked));
  ASSERT_TRUE(chunkedAudio.ReadCd(3, 1, false, buffer.data()).ok());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2352, chunkedFile.begin() + 78 + 3 * 2352));

  // A DVD answers READ(10) and a one-track TOC; READ CD and the CD-only TOC formats are refused.
  DiscDescription dvd = Description(kImageKindSingleFile, 30, Pattern(30 * 2048, 4));
  dvd.mediaType = kMediaTypeDvd;
  const Disc dvdDisc(std::move(dvd));
  EXPECT_TRUE(dvdDisc.ReadUserData(0, 2, buffer.data()).ok());
  EXPECT_EQ(dvdDisc.ReadCd(0, 1, false, buffer.data()), kSenseIllegalModeForTrack);
  Bytes toc;
  EXPECT_TRUE(dvdDisc.ReadToc(kTocFormatToc, false, 0, &toc).ok());
  EXPECT_EQ(toc, (Bytes{0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0, 0, 0, 30}));
  EXPECT_EQ(dvdDisc.ReadToc(kTocFormatFullToc, false, 0, &toc), kSenseInvalidField);
  EXPECT_EQ(dvdDisc.ReadToc(kTocFormatCdText, false, 0, &toc), kSenseInvalidField);
  EXPECT_EQ(dvdDisc.ReadToc(3, false, 0, &toc), kSenseInvalidField);

  // An image kind without a source in this build, and a file that is shorter than the
  // disc says (it shrank), are medium errors, never stale bytes.
  const Disc compressed(Description(kImageKindIsz, 30, Pattern(30 * 2048, 5)));
  EXPECT_EQ(compressed.ReadUserData(0, 1, buffer.data()), kSenseUnrecoveredReadError);
  const Disc shrunk(Description(kImageKindSingleFile, 30, Pattern(20 * 2048, 6)));
  EXPECT_TRUE(shrunk.ReadUserData(19, 1, buffer.data()).ok());
  EXPECT_EQ(shrunk.ReadUserData(19, 2, buffer.data()), kSenseUnrecoveredReadError);
  EXPECT_EQ(shrunk.ReadCd(25, 1, false, buffer.data()), kSenseUnrecoveredReadError);
}

// Two stored runs around an unstored pregap: a data track of raw mode-1 sectors, the
// pregap of the audio track after it, the audio. The pregap reads as silence with
// index 0 in its sub-channel Q, counting down to the track.
TEST(Disc, GapsReadAsTheirTracksGiveThem) {
  Bytes file;
  for (std::int32_t lba = 0; lba < 10; ++lba) {
    Bytes sector(2352, 0);
    for (int i = 0; i < 2048; ++i) sector[16 + i] = static_cast<std::uint8_t>(lba + i);
    EncodeMode1Sector(sector.data(), lba);
    file.insert(file.end(), sector.begin(), sector.end());
  }
  const Bytes audio = Pattern(5 * 2352, 7);
  file.insert(file.end(), audio.begin(), audio.end());
  DiscDescription d = Description(kImageKindSingleFile, 20, file);
  d.hasExtentTable = true;
  d.extents = {MakeExtent(kSectorModeMode1, 0x0B, 0, 10, 2352, 0), MakeExtent(kSectorModeAudio, 0, 15, 20, 2352, 10 * 2352)};
  TocDescriptor a0 = MakeTocDescriptor(1, 0x14, kPointFirstTrack);
  a0.pMinute = 1;
  TocDescriptor a1 = MakeTocDescriptor(1, 0x10, kPointLastTrack);
  a1.pMinute = 2;
  const std::vector<TocDescriptor> descriptors = {a0, a1, Point(1, 0x10, kPointLeadOut, 20), Point(1, 0x14, 1, 0),
                                                  Point(1, 0x10, 2, 15)};
  d.fullToc = WriteFullToc(1, descriptors);
  const Disc disc(std::move(d));

  Bytes raw(20 * (2352 + 96));
  ASSERT_TRUE(disc.ReadCd(0, 20, true, raw.data()).ok());
  for (std::uint32_t lba = 0; lba < 20; ++lba) {
    const std::uint8_t* sector = raw.data() + lba * (2352 + 96);
    if (lba < 10) {
      EXPECT_TRUE(std::equal(sector, sector + 2352, file.begin() + lba * 2352)) << lba;
    } else if (lba < 15) {
      EXPECT_TRUE(std::all_of(sector, sector + 2352, [](std::uint8_t b) { return b == 0; })) << lba;
    } else {
      EXPECT_TRUE(std::equal(sector, sector + 2352, audio.begin() + (lba - 15) * 2352)) << lba;
    }
  }
  // The Q sub-channel: bit 6 of each of the 96 bytes, 12 bytes of it.
  auto q = [&](std::uint32_t lba) {
    Bytes bytes(12, 0);
    const std::uint8_t* sub = raw.data() + lba * (2352 + 96) + 2352;
    for (int i = 0; i < 96; ++i) bytes[i / 8] |= static_cast<std::uint8_t>(((sub[i] >> 6) & 1) << (7 - i % 8));
    return bytes;
  };
  const Bytes pregap = q(13);
  EXPECT_EQ(pregap[0], 0x01);  // control 0 (audio), ADR 1
  EXPECT_EQ(pregap[1], 0x02);  // track 2
  EXPECT_EQ(pregap[2], 0x00);  // index 0
  EXPECT_EQ(pregap[5], 0x02);  // two sectors to go
  EXPECT_EQ(pregap[9], 0x13);  // absolute 00:02:13
  const Bytes inTrack = q(16);
  EXPECT_EQ(inTrack[0], 0x01);
  EXPECT_EQ(inTrack[2], 0x01);
  EXPECT_EQ(inTrack[5], 0x01);  // one sector into the track
  EXPECT_EQ(q(3)[0], 0x41);     // data track: control 4

  Bytes data(2048);
  EXPECT_EQ(disc.ReadUserData(12, 1, data.data()), kSenseIllegalModeForTrack);  // an audio track's pregap
  EXPECT_EQ(disc.ReadUserData(15, 1, data.data()), kSenseIllegalModeForTrack);
  ASSERT_TRUE(disc.ReadUserData(9, 1, data.data()).ok());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 9 * 2352 + 16));

  // The gap is one run from sector 10; a stored sector is its own start.
  for (const std::uint32_t lba : {10u, 12u, 14u}) EXPECT_EQ(disc.GapStart(lba), 10u) << lba;
  for (const std::uint32_t lba : {0u, 9u, 15u, 19u}) EXPECT_EQ(disc.GapStart(lba), lba) << lba;
}

// A disc laid over several files (imageKind 10), one track per file as a cue sheet with a
// FILE per track gives it: a data track in the image file, then audio tracks in a WAV file
// whose samples start at byte 78 (after an unstored pregap), a FLAC file, a Monkey's Audio
// file from its 100th sector on, and a binary file from its second sector on. Each extent
// reads from its own file; the answers are the files' bytes and the reference decoders' PCM.
class MultiFileDisc : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kApeFrom = 100;
  static constexpr std::uint32_t kSectors = 44;

  void SetUp() override {
    flacFile_ = testing_audio::ReadFileBytes(testing_audio::TestDataPath("flac/whipper__track.flac"));
    flacPcm_ = testing_audio::CommandOutput("flac -d -s --force-raw-format --endian=little --sign=signed -c '" +
                                            testing_audio::TestDataPath("flac/whipper__track.flac") + "'");
    apeFile_ = testing_audio::ReadFileBytes(testing_audio::TestDataPath("ape/taglib__mac-399.ape"));
    apePcm_ = testing_audio::CommandOutput("ffmpeg -v error -i '" + testing_audio::TestDataPath("ape/taglib__mac-399.ape") +
                                           "' -f s16le -");
    ASSERT_EQ(flacPcm_.size(), 10u * 2352);
    ASSERT_GE(apePcm_.size(), (kApeFrom + 5) * 2352u);
  }

  DiscDescription Describe() const {
    DiscDescription d = Description(kImageKindMultiFile, kSectors, data_);
    d.hasExtentTable = true;
    d.extents = {InSource(MakeExtent(kSectorModeMode1, 0, 0, 20, 2048, 0), 0),
                 InSource(MakeExtent(kSectorModeAudio, 0, 20, 22, 0, 0), 1),
                 InSource(MakeExtent(kSectorModeAudio, 0, 22, 26, 2352, 0), 1),
                 InSource(MakeExtent(kSectorModeAudio, 0, 26, 36, 2352, 0), 2),
                 InSource(MakeExtent(kSectorModeAudio, 0, 36, 41, 2352, std::uint64_t{kApeFrom} * 2352), 3),
                 InSource(MakeExtent(kSectorModeAudio, 0, 41, 44, 2352, 2352), 4)};
    d.sources.resize(5);
    d.sources[0].kind = kImageKindSingleFile;
    d.sources[1].kind = kImageKindWav;
    StoreLE32(d.sources[1].kindData.data() + offsetof(WavKindData, dataOffset), 78);
    d.sources[1].file = std::make_unique<MemoryFile>(wav_);
    const testing_audio::FlacLayout flac = testing_audio::ScanFlac(testing_audio::TestDataPath("flac/whipper__track.flac"));
    const std::vector<SeekPoint> flacPoints = testing_audio::ThinnedPoints(flac, 1, flacFile_.size());
    d.sources[2].kind = kImageKindFlac;
    d.sources[2].kindData = testing_audio::FlacKind(flac.info, flacPoints.size(), 1);
    d.sources[2].seekPoints = flacPoints;
    d.sources[2].file = std::make_unique<MemoryFile>(flacFile_);
    const testing_audio::ApeLayout ape = testing_audio::ParseApe(apeFile_);
    d.sources[3].kind = kImageKindMonkeysAudio;
    d.sources[3].kindData = ape.kind;
    d.sources[3].seekPoints = ape.points;
    d.sources[3].file = std::make_unique<MemoryFile>(apeFile_);
    d.sources[4].kind = kImageKindSingleFile;
    d.sources[4].file = std::make_unique<MemoryFile>(track_);
    return d;
  }

  // What READ CD gives from sector 20 on: the pregap's silence, then each file's audio.
  Bytes ExpectedAudio() const {
    Bytes audio(2 * 2352, 0);
    audio.insert(audio.end(), wav_.begin() + 78, wav_.end());
    audio.insert(audio.end(), flacPcm_.begin(), flacPcm_.end());
    audio.insert(audio.end(), apePcm_.begin() + kApeFrom * 2352, apePcm_.begin() + (kApeFrom + 5) * 2352);
    audio.insert(audio.end(), track_.begin() + 2352, track_.end());
    return audio;
  }

  const Bytes data_ = Pattern(20 * 2048, 11);
  const Bytes wav_ = Pattern(78 + 4 * 2352, 12);
  const Bytes track_ = Pattern(4 * 2352, 13);
  Bytes flacFile_, flacPcm_, apeFile_, apePcm_;
};

TEST_F(MultiFileDisc, ReadsEachExtentFromItsOwnFile) {
  const Disc disc(Describe());
  Bytes data(20 * 2048);
  ASSERT_TRUE(disc.ReadUserData(0, 20, data.data()).ok());
  EXPECT_EQ(data, data_);
  std::uint64_t offset = 0;
  EXPECT_EQ(disc.UserDataInFile(5, 3, &offset), disc.description().imageFile.get());
  EXPECT_EQ(offset, 5u * 2048);

  // One read across every audio file; and runs that start inside one file and end in the next.
  const Bytes expected = ExpectedAudio();
  Bytes audio(24 * 2352);
  ASSERT_TRUE(disc.ReadCd(20, 24, false, audio.data()).ok());
  EXPECT_TRUE(audio == expected);
  for (const std::uint32_t lba : {24u, 34u, 39u}) {
    Bytes two(2 * 2352);
    ASSERT_TRUE(disc.ReadCd(lba, 2, false, two.data()).ok()) << lba;
    EXPECT_TRUE(std::equal(two.begin(), two.end(), expected.begin() + (lba - 20) * 2352)) << lba;
  }
  // A track per stored extent, the data track first.
  ASSERT_EQ(disc.tracks().size(), 5u);
  EXPECT_TRUE(disc.tracks()[0].data());
  EXPECT_EQ(disc.tracks()[1].start, 22u);
  EXPECT_FALSE(disc.tracks()[1].data());
}

// A file the disc core cannot read fails only the sectors that lie in it.
TEST_F(MultiFileDisc, AFileThatCannotBeReadFailsOnlyItsOwnSectors) {
  DiscDescription d = Describe();
  d.sources[2].seekPoints.clear();  // the FLAC file has nothing to seek by
  d.extents[5].fileOffset = 4 * 2352;  // past the binary file's end
  const Disc disc(std::move(d));
  Bytes sector(2352);
  EXPECT_EQ(disc.ReadCd(26, 1, false, sector.data()), kSenseUnrecoveredReadError);
  EXPECT_EQ(disc.ReadCd(41, 1, false, sector.data()), kSenseUnrecoveredReadError);
  const Bytes expected = ExpectedAudio();
  ASSERT_TRUE(disc.ReadCd(25, 1, false, sector.data()).ok());
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), expected.begin() + 5 * 2352));
  ASSERT_TRUE(disc.ReadCd(36, 1, false, sector.data()).ok());
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), expected.begin() + 16 * 2352));
}

// Each stored layout of a data or audio track: READ CD gives the whole raw sector (the
// sync, header and EDC/ECC the image lacks generated, the stored sub-channel of 2448-byte
// sectors as stored), READ(10) the user data of mode 1 and form 1 and an illegal mode for
// the rest.
// A raw image of one file (mode 1, mode 2 formless and audio, as a cue sheet over one BIN
// stores them) is, as READ CD reads it, that file's bytes; not where a sector is generated,
// re-encoded, descrambled or read from elsewhere. Where the file is named, READ CD of the
// range equals its bytes.
TEST(Disc, RawSectorsStoredAsTheyAreReadAreTheirFile) {
  constexpr std::uint32_t kSectors = 25;
  const struct {
    const char* what;
    std::uint8_t mode1Parts;
    std::uint32_t audioFirst;  // and fileOffset moved with it
    std::uint64_t audioSkew;   // bytes the audio lies further in the file
    std::uint32_t bytesPerSector;
    bool scrambled;
    std::size_t fileNow;  // 0: as stored
    bool whole;
  } cases[] = {
      {"mode 1, mode 2 and audio as stored", 0x0B, 15, 0, 2352, false, 0, true},
      {"mode 1 without EDC and ECC is re-encoded", 0x03, 15, 0, 2352, false, 0, false},
      {"mode 1 without sync is given one", 0x0A, 15, 0, 2352, false, 0, false},
      {"scrambled data", 0x0B, 15, 0, 2352, true, 0, false},
      {"a pregap the file leaves out", 0x0B, 17, 0, 2352, false, 0, false},
      {"audio apart from the data in the file", 0x0B, 15, 2352, 2352, false, 0, false},
      {"sectors with sub-channel", 0x0B, 15, 0, 2448, false, 0, false},
      {"the file shrunk since", 0x0B, 15, 0, 2352, false, 24 * 2352, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t stride = c.bytesPerSector;
    DiscDescription d =
        Description(kImageKindSingleFile, kSectors, Pattern(std::size_t{kSectors} * stride + c.audioSkew, 5));
    d.hasExtentTable = true;
    d.dataScrambled = c.scrambled ? 1 : 0;
    d.extents = {
        Extent{kSectorModeMode1, c.mode1Parts, 0, 0, 10, stride, 0},
        Extent{kSectorModeMode2Formless, kRawPartSync | kRawPartHeader, 0, 10, 15, stride, 10u * stride},
        Extent{kSectorModeAudio, 0, 0, c.audioFirst, kSectors, stride, std::uint64_t{c.audioFirst} * stride + c.audioSkew}};
    auto* file = static_cast<MemoryFile*>(d.imageFile.get());
    const Disc disc(std::move(d));
    if (c.fileNow != 0) file->bytes().resize(c.fileNow);
    std::uint64_t offset = 0;
    EXPECT_EQ(disc.RawInFile(0, kSectors, &offset), c.whole ? file : nullptr);
    if (!c.whole) continue;
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(disc.RawInFile(12, 5, &offset), file);  // across the mode 2 and audio runs
    EXPECT_EQ(offset, 12u * 2352);
    Bytes raw(std::size_t{kSectors} * 2352);
    ASSERT_TRUE(disc.ReadCd(0, kSectors, false, raw.data()).ok());
    EXPECT_TRUE(raw == file->bytes());
    EXPECT_EQ(disc.RawInFile(20, 6, &offset), nullptr);  // past the lead-out
  }
}

TEST(Disc, EveryStoredSectorSizeReadsAsTheRawSector) {
  constexpr std::uint32_t kSectors = 4;
  const struct {
    const char* what;
    std::uint8_t sectorMode;
    std::uint8_t rawParts;
    std::uint32_t bytesPerSector;
    std::size_t storedFrom;  // the first byte of the raw sector the image stores
    bool userData;           // READ(10) answers, from kMode1DataOffset or kMode2DataOffset
  } cases[] = {
      {"mode 1, user data", kSectorModeMode1, 0x00, 2048, 16, true},
      {"mode 2 form 1, user data", kSectorModeMode2Form1, 0x00, 2048, 24, true},
      {"mode 2 form 1 after the header", kSectorModeMode2Form1, 0x00, 2336, 16, true},
      {"mode 2 form 2 after the header", kSectorModeMode2Form2, 0x00, 2336, 16, false},
      {"mode 2 formless after the header", kSectorModeMode2Formless, 0x00, 2336, 16, false},
      {"mode 1 raw", kSectorModeMode1, 0x0B, 2352, 0, true},
      {"mode 2 form 1 raw", kSectorModeMode2Form1, 0x0F, 2352, 0, true},
      {"mode 2 form 2 raw", kSectorModeMode2Form2, 0x0F, 2352, 0, false},
      {"mode 1 raw with sub-channel", kSectorModeMode1, 0x0B, 2448, 0, true},
      {"mode 2 form 1 raw with sub-channel", kSectorModeMode2Form1, 0x0F, 2448, 0, true},
      {"audio", kSectorModeAudio, 0x00, 2352, 0, false},
      {"audio with sub-channel (CD+G)", kSectorModeAudio, 0x0B, 2448, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool form2 = c.sectorMode == kSectorModeMode2Form2;
    const std::size_t dataOffset = c.sectorMode == kSectorModeMode1 ? 16 : 24;
    Bytes sectors;  // the raw sectors the disc must give
    Bytes subchannels;
    Bytes file;
    for (std::uint32_t lba = 0; lba < kSectors; ++lba) {
      Bytes sector = Pattern(2352, static_cast<std::uint8_t>(lba * 3 + 1));
      if (c.sectorMode == kSectorModeMode1) {
        EncodeMode1Sector(sector.data(), static_cast<std::int32_t>(lba));
      } else if (c.sectorMode == kSectorModeMode2Formless) {
        WriteSyncAndHeader(sector.data(), static_cast<std::int32_t>(lba), 2);
      } else if (c.sectorMode != kSectorModeAudio) {
        for (const std::size_t at : {16, 20}) {
          std::fill_n(sector.begin() + static_cast<std::ptrdiff_t>(at), 4, 0);
          sector[at + 2] = form2 ? 0x20 : 0x08;
        }
        form2 ? EncodeMode2Form2Sector(sector.data(), static_cast<std::int32_t>(lba))
              : EncodeMode2Form1Sector(sector.data(), static_cast<std::int32_t>(lba));
      }
      const Bytes sub = Pattern(96, static_cast<std::uint8_t>(lba + 50));
      sectors.insert(sectors.end(), sector.begin(), sector.end());
      subchannels.insert(subchannels.end(), sub.begin(), sub.end());
      const std::size_t storedBytes = std::min<std::size_t>(c.bytesPerSector, 2352);
      file.insert(file.end(), sector.begin() + static_cast<std::ptrdiff_t>(c.storedFrom),
                  sector.begin() + static_cast<std::ptrdiff_t>(c.storedFrom + storedBytes));
      if (c.bytesPerSector == 2448) file.insert(file.end(), sub.begin(), sub.end());
    }
    DiscDescription d = Description(kImageKindMediaDescriptor, kSectors, file);
    d.hasExtentTable = true;
    d.extents = {MakeExtent(c.sectorMode, c.rawParts, 0, kSectors, c.bytesPerSector, 0)};
    const Disc disc(std::move(d));

    Bytes raw(kSectors * (2352 + 96));
    ASSERT_TRUE(disc.ReadCd(0, kSectors, true, raw.data()).ok());
    for (std::uint32_t lba = 0; lba < kSectors; ++lba) {
      const std::uint8_t* sector = raw.data() + lba * (2352 + 96);
      EXPECT_TRUE(std::equal(sector, sector + 2352, sectors.begin() + lba * 2352)) << "sector " << lba;
      if (c.bytesPerSector == 2448) {
        EXPECT_TRUE(std::equal(sector + 2352, sector + 2448, subchannels.begin() + lba * 96)) << "sub-channel " << lba;
      }
    }
    Bytes data(kSectors * 2048);
    if (!c.userData) {
      EXPECT_EQ(disc.ReadUserData(0, kSectors, data.data()), kSenseIllegalModeForTrack);
      continue;
    }
    ASSERT_TRUE(disc.ReadUserData(0, kSectors, data.data()).ok());
    for (std::uint32_t lba = 0; lba < kSectors; ++lba) {
      EXPECT_TRUE(std::equal(data.begin() + lba * 2048, data.begin() + (lba + 1) * 2048,
                             sectors.begin() + lba * 2352 + static_cast<std::ptrdiff_t>(dataOffset)))
          << "user data " << lba;
    }
  }
}

// The answers of READ TOC formats 0, 1 and 2 for a two-session disc (an audio session
// and a data session with B0 and C0), worked out by hand from MMC.
TEST(Disc, TocAnswersOfATwoSessionDisc) {
  DiscDescription d = Description(kImageKindSingleFile, 30000, Pattern(2352, 8));
  d.sessionCount = 2;
  TocDescriptor b0 = MakeTocDescriptor(2, 0x50, kPointNextProgramArea);
  SetAbsoluteTime(&b0, LbaToMsf(30000));
  b0.zero = 2;
  SetPointTime(&b0, LbaToMsf(25000));
  TocDescriptor a0two = MakeTocDescriptor(2, 0x14, kPointFirstTrack);
  a0two.pMinute = 3;
  a0two.pSecond = kDiscTypeXa;
  TocDescriptor a1two = MakeTocDescriptor(2, 0x14, kPointLastTrack);
  a1two.pMinute = 3;
  TocDescriptor a0one = MakeTocDescriptor(1, 0x10, kPointFirstTrack);
  a0one.pMinute = 1;
  TocDescriptor a1one = MakeTocDescriptor(1, 0x10, kPointLastTrack);
  a1one.pMinute = 2;
  const std::vector<TocDescriptor> descriptors = {
      a0one, a1one, Point(1, 0x10, kPointLeadOut, 9000), Point(1, 0x10, 1, 0), Point(1, 0x10, 2, 4500),
      b0,    MakeTocDescriptor(2, 0x50, kPointFirstLeadIn), a0two, a1two, Point(2, 0x14, kPointLeadOut, 25000),
      Point(2, 0x14, 3, 20400)};
  d.fullToc = WriteFullToc(2, descriptors);
  const Bytes fullToc = d.fullToc;
  const Disc disc(std::move(d));

  Bytes toc;
  ASSERT_TRUE(disc.ReadToc(kTocFormatToc, false, 0, &toc).ok());
  EXPECT_EQ(toc, (Bytes{0, 34, 1, 3,                            //
                        0, 0x10, 1, 0, 0, 0, 0x00, 0x00,        // track 1 at 0
                        0, 0x10, 2, 0, 0, 0, 0x11, 0x94,        // track 2 at 4500
                        0, 0x14, 3, 0, 0, 0, 0x4F, 0xB0,        // track 3 at 20400
                        0, 0x14, 0xAA, 0, 0, 0, 0x61, 0xA8}));  // lead-out of the last session at 25000
  ASSERT_TRUE(disc.ReadToc(kTocFormatToc, true, 2, &toc).ok());
  EXPECT_EQ(toc, (Bytes{0, 26, 1, 3,                       //
                        0, 0x10, 2, 0, 0, 1, 2, 0,         // 01:02:00
                        0, 0x14, 3, 0, 0, 4, 34, 0,        // 04:34:00
                        0, 0x14, 0xAA, 0, 0, 5, 35, 25}));  // 05:35:25
  EXPECT_EQ(disc.ReadToc(kTocFormatToc, false, 4, &toc), kSenseInvalidField);
  ASSERT_TRUE(disc.ReadToc(kTocFormatSessionInfo, false, 0, &toc).ok());
  EXPECT_EQ(toc, (Bytes{0, 10, 1, 2, 0, 0x14, 3, 0, 0, 0, 0x4F, 0xB0}));
  ASSERT_TRUE(disc.ReadToc(kTocFormatFullToc, false, 0, &toc).ok());
  EXPECT_EQ(toc, fullToc);
  ASSERT_TRUE(disc.ReadToc(kTocFormatFullToc, false, 2, &toc).ok());
  ASSERT_EQ(toc.size(), 4u + 6 * 11);
  EXPECT_EQ(toc[2], 2);
  EXPECT_EQ(toc[3], 2);
  EXPECT_EQ(toc[4 + 3], kPointNextProgramArea);
  // No CD-TEXT: the header alone.
  ASSERT_TRUE(disc.ReadToc(kTocFormatCdText, false, 0, &toc).ok());
  EXPECT_EQ(toc, (Bytes{0, 2, 0, 0}));
  // Track 2 ends where session 1 does, not at track 3.
  EXPECT_EQ(disc.tracks()[1].end, 9000u);
  EXPECT_EQ(disc.tracks()[2].end, 25000u);
}


// A CloneCD disc of one session: data track 1 (mode-1 sectors 0..5 and a sector of zeros
// at 5, its postgap), audio track 2 from sector 6 to 9. Sector 7 of the audio happens to
// begin with the sync pattern.
struct CloneCdSet {
  static constexpr std::uint32_t kSectors = 10;
  static constexpr std::uint32_t kAudioStart = 6;
  Bytes plain;  // the .img as the disc holds it
  Bytes toc;
  CloneCdSet() {
    plain.resize(kSectors * 2352);
    for (std::uint32_t lba = 0; lba < 5; ++lba) {
      std::uint8_t* sector = plain.data() + lba * 2352;
      const Bytes user = Pattern(2048, static_cast<std::uint8_t>(lba));
      std::memcpy(sector + 16, user.data(), 2048);
      EncodeMode1Sector(sector, static_cast<std::int32_t>(lba));
    }
    const Bytes audio = Pattern((kSectors - kAudioStart) * 2352, 9);
    std::memcpy(plain.data() + kAudioStart * 2352, audio.data(), audio.size());
    std::memcpy(plain.data() + 7 * 2352, ecma130::kSyncPattern, 12);
    TocDescriptor a0 = Point(1, 0x14, kPointFirstTrack, 0);
    a0.pMinute = 1;
    a0.pSecond = 0;
    a0.pFrame = 0;
    TocDescriptor a1 = Point(1, 0x10, kPointLastTrack, 0);
    a1.pMinute = 2;
    a1.pSecond = 0;
    a1.pFrame = 0;
    const TocDescriptor points[] = {a0, a1, Point(1, 0x10, kPointLeadOut, kSectors), Point(1, 0x14, 1, 0),
                                    Point(1, 0x10, 2, kAudioStart)};
    toc = WriteFullToc(1, points);
  }
  // The .img as a scrambled image stores it: the data sectors with a sync field
  // scrambled, the rest as they are.
  Bytes Scrambled() const {
    Bytes img = plain;
    for (std::uint32_t lba = 0; lba < 5; ++lba) ScrambleSector(img.data() + lba * 2352);
    return img;
  }
  DiscDescription Describe(Bytes img, std::uint8_t scrambled, const Bytes* sub = nullptr) const {
    DiscDescription d = Description(kImageKindCloneCd, kSectors, std::move(img));
    d.sectorSize = 2352;
    d.dataScrambled = scrambled;
    d.fullToc = toc;
    if (sub != nullptr) d.subchannelFile = std::make_unique<MemoryFile>(*sub);
    return d;
  }
};

// Data sectors stored scrambled read back descrambled, cooked and raw; audio sectors and
// sectors without a sync field are never touched, whatever their bytes look like.
TEST(Disc, CloneCdDataStoredScrambledReadsAsThePlainDisc) {
  const CloneCdSet set;
  struct Case {
    const char* name;
    Bytes img;
    std::uint8_t flag;
  };
  const Case cases[] = {{"plain", set.plain, 0}, {"scrambled", set.Scrambled(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Disc disc(set.Describe(c.img, c.flag));
    Bytes raw(CloneCdSet::kSectors * 2352);
    ASSERT_TRUE(disc.ReadCd(0, CloneCdSet::kSectors, false, raw.data()).ok());
    EXPECT_TRUE(raw == set.plain);
    Bytes user(5 * 2048);
    ASSERT_TRUE(disc.ReadUserData(0, 5, user.data()).ok());
    for (std::uint32_t lba = 0; lba < 5; ++lba) {
      EXPECT_TRUE(std::equal(user.begin() + lba * 2048, user.begin() + (lba + 1) * 2048,
                             set.plain.begin() + lba * 2352 + 16))
          << lba;
    }
    // The audio track is audio, also where its bytes look like a data sector's.
    EXPECT_EQ(disc.ReadUserData(7, 1, user.data()), kSenseIllegalModeForTrack);
    EXPECT_EQ(disc.ReadUserData(CloneCdSet::kAudioStart, 1, user.data()), kSenseIllegalModeForTrack);
  }
}

// With a .sub file READ CD answers its bytes, interleaved into raw P-W; sectors the file
// does not reach, and a disc without one, get the generated sub-channel.
TEST(Disc, CloneCdSubchannelComesFromTheSubFile) {
  const CloneCdSet set;
  // The linear layout holds each channel's 12 bytes in turn: P all set and a Q frame
  // make what InterleaveSubchannel writes from the same Q.
  std::uint8_t q[12];
  WriteSubchannelQ(q, 4, 1, 1, 3, 3);
  Bytes linear(96, 0);
  std::memset(linear.data(), 0xFF, 12);
  std::memcpy(linear.data() + 12, q, 12);
  std::uint8_t expected[96];
  InterleaveSubchannel(q, true, expected);
  std::uint8_t interleaved[96];
  InterleaveLinearSubchannel(linear.data(), interleaved);
  EXPECT_EQ(std::memcmp(interleaved, expected, 96), 0);

  const Bytes sub = Pattern((CloneCdSet::kSectors - 2) * 96, 5);  // two sectors short
  const Disc disc(set.Describe(set.plain, 0, &sub));
  const Disc without(set.Describe(set.plain, 0));
  const std::size_t stride = 2352 + 96;
  Bytes withSub(CloneCdSet::kSectors * stride);
  Bytes generated(CloneCdSet::kSectors * stride);
  ASSERT_TRUE(disc.ReadCd(0, CloneCdSet::kSectors, true, withSub.data()).ok());
  ASSERT_TRUE(without.ReadCd(0, CloneCdSet::kSectors, true, generated.data()).ok());
  for (std::uint32_t lba = 0; lba < CloneCdSet::kSectors; ++lba) {
    SCOPED_TRACE(lba);
    const std::uint8_t* sector = withSub.data() + lba * stride;
    EXPECT_TRUE(std::equal(sector, sector + 2352, set.plain.begin() + lba * 2352));
    std::uint8_t want[96];
    if (lba < CloneCdSet::kSectors - 2) {
      InterleaveLinearSubchannel(sub.data() + lba * 96, want);
    } else {
      std::memcpy(want, generated.data() + lba * stride + 2352, 96);
    }
    EXPECT_EQ(std::memcmp(sector + 2352, want, 96), 0);
  }
}

}  // namespace
}  // namespace nimbrova
