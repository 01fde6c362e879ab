/*
 * These tests cover the media descriptor loader end to end and each of its parts alone. Most cases
 * build a descriptor with the testing_mds writer, save it in a temporary folder beside a data file
 * of a chosen size, call LoadMediaDescriptor and check the result code, the error text and, on
 * failure, that the MountInfo is all zero. Other cases call ParseMediaDescriptorBytes,
 * BuildDescriptorToc, BuildDescriptorExtents and DataFilePath directly, on written bytes or on
 * summaries built by hand, so a refusal can be traced to the step that makes it.
 */
#include "descriptor/media_descriptor.h"

#include "common/bytes.h"
#include "common/strings.h"
#include "descriptor/media_descriptor_test_writer.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "loader/test_files.h"
#include "protocol/extent_test_util.h"
#include "toc/full_toc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nimbrova {

namespace {

using testing_files::TempFolder;
using namespace testing_mds;
using Bytes = std::vector<std::uint8_t>;

// Holds one load's outputs. result starts at -1, which none of the loader's codes (0, 3, 6)
// equals, so a case that never called Load cannot pass as a success.
struct Loaded {
  int result = -1;
  MountInfo info{};
  char16_t errorText[kErrorTextUnits] = {};
  std::u16string text() const { return errorText; }
  // Runs on every path, success included, so whatever a successful load put in info is released
  // before the next case.
  ~Loaded() { ReleaseMountInfo(&info); }
};

void Load(const std::u16string& path, Loaded* loaded) {
  // errorText is the fixed buffer of kErrorTextUnits units that the loader contract writes into;
  // text() reads it up to its NUL.
  loaded->result = LoadMediaDescriptor(&loaded->info, path.c_str(), loaded->errorText);
}

bool HoldsNothing(const MountInfo& info) {
  // The failure contract is that info holds nothing, and this checks it byte by byte. So every
  // field and every padding byte must be zero, not just the fields a caller would read.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
  return std::all_of(bytes, bytes + sizeof(info), [](std::uint8_t b) { return b == 0; });
}

std::vector<Extent> ExtentsOf(const MountInfo& info) {
  // The extent table starts with a little-endian 16-bit count, and the Extent records follow the
  // ExtentTable header. memcpy copies them without relying on the block's alignment, and it is
  // skipped for a count of zero.
  const auto* table = BlockAt<const std::uint8_t>(info.extentTable);
  std::vector<Extent> extents(LoadLE16(table));
  if (!extents.empty()) std::memcpy(extents.data(), table + sizeof(ExtentTable), extents.size() * sizeof(Extent));
  return extents;
}

Bytes TocOf(const MountInfo& info) {
  // The full TOC's big-endian length leaves out its own two bytes. In the CD case below the length
  // is 57 (2 header bytes plus 5 descriptors of 11), so 59 bytes are copied.
  const auto* block = BlockAt<const std::uint8_t>(info.fullToc);
  return Bytes(block, block + LoadBE16(block) + 2);
}

// This shortens the expected-extent tables. Judging by the refusal texts, the first argument is
// the track's sector mode: 1 for the audio tracks, 2 for kModeMode1. A gap extent has 0 bytes a
// sector and 0 offset.
constexpr auto* E = &MakeExtent;


// A one-session CD of one raw mode-1 track of `sectors` sectors, whose data file the
// track's file-name entry names as "*.mdf".
Descriptor DataCd(std::uint32_t sectors, std::vector<Name> names = {NarrowName("*.mdf")}) {
  // The session's end, which is its lead-out, is set to `sectors`, so a data file of sectors ×
  // 2352 bytes holds the whole track and nothing more.
  Descriptor d;
  d.sessions = {CdSession({TrackAt(1, kModeMode1, 0, 2352, 0, std::move(names))}, static_cast<std::int32_t>(sectors))};
  return d;
}

// A descriptor and its data file in a folder of their own.
struct Image {
  // Each Image owns its folder, so cases do not see one another's files.
  TempFolder folder;
  std::u16string descriptor;
  // An empty dataName writes no data file, which is how a missing data file is tested. The
  // descriptor file is exactly as long as its bytes.
  std::u16string Write(const Bytes& descriptorBytes, std::uint64_t dataBytes, const std::string& dataName = "disc.mdf") {
    if (!dataName.empty()) folder.Make(dataName, dataBytes);
    descriptor = folder.Make("disc.mds", descriptorBytes.size(), {{0, descriptorBytes}});
    return descriptor;
  }
};

// --- The file name of the data file ------------------------------------------------------

TEST(MediaDescriptor, DataFileNameFormsOpenTheirFile) {
  // Each case makes only the file named in `opened`, so a success proves the loader built that
  // exact path. The names beyond ASCII are given as UTF-8, the form the file system stores.
  const struct {
    const char* what;
    std::vector<Name> names;
    std::string opened;  // the only file there is: the load succeeds only by opening it
  } cases[] = {
      {"asterisk form", {NarrowName("*.mdf")}, "disc.mdf"},
      {"narrow name", {NarrowName("data.bin")}, "data.bin"},
      {"wide name", {WideName(u"data.bin")}, "data.bin"},
      {"wide name whose entry says narrow", {WideName(u"data.bin", 0)}, "data.bin"},
      {"wide name beyond ASCII", {WideName(u"d\u00e4ta-\u4e00.bin")}, "d\xc3\xa4ta-\xe4\xb8\x80.bin"},
      {"narrow UTF-8 name (the code page of this system)", {NarrowName("d\xc3\xa4ta.bin")}, "d\xc3\xa4ta.bin"},
      {"asterisk form with another extension", {WideName(u"*.img")}, "disc.img"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image image;
    const Written w = WriteDescriptor(DataCd(30, c.names));
    Loaded loaded;
    // 30 sectors of 2352 bytes is 70560 bytes, exactly what the session ending at sector 30 needs.
    Load(image.Write(w.bytes, 30 * 2352, c.opened), &loaded);
    EXPECT_EQ(loaded.result, kLoaderSuccess) << Utf16ToUtf8(loaded.text());
    // The unary + turns the handle into a plain number for the comparison and the failure message.
    EXPECT_NE(+loaded.info.imageFile, 0u);
  }
}

// Only the first entry met names the data file, whichever block holds it.
TEST(MediaDescriptor, FirstFileNameEntryCounts) {
  // Track 1's block lists first.bin before disc.mdf, and track 2's block also names disc.mdf. Only
  // disc.mdf exists, so a file-missing result naming first.bin shows that the first entry met wins
  // and later ones are not tried.
  Descriptor d;
  d.sessions = {CdSession({TrackAt(1, kModeMode1, 0, 2352, 0, {NarrowName("first.bin"), NarrowName("disc.mdf")}),
                           TrackAt(2, kModeAudio, 30, 2352, 30 * 2352, {NarrowName("disc.mdf")})},
                          60)};
  Image image;
  Loaded loaded;
  Load(image.Write(WriteDescriptor(d).bytes, 60 * 2352), &loaded);
  EXPECT_EQ(loaded.result, kLoaderFileMissing);
  EXPECT_EQ(loaded.text(), u"Can't find the file " + image.folder.WidePath("first.bin") + u".");
  EXPECT_TRUE(HoldsNothing(loaded.info));
}

TEST(MediaDescriptor, DataFilePathFromTheDescriptorsPath) {
  // The asterisk form keeps the descriptor's folder and base name. A plain name, which may contain
  // a subfolder, replaces only the file name.
  const struct {
    std::u16string descriptor;
    std::u16string name;
    std::u16string expected;
  } cases[] = {
      {u"/x/disc.mds", u"*.mdf", u"/x/disc.mdf"},
      {u"/x/disc.mds", u"data.bin", u"/x/data.bin"},
      {u"/x/disc.mds", u"sub/data.bin", u"/x/sub/data.bin"},
      {u"disc.mds", u"data.bin", u"data.bin"},
      {u"/x/disc", u"*.mdf", u"/x/disc.mdf"},
      // Only the file name's extension is replaced, not a dot of a folder.
      {u"/x.y/disc", u"*.mdf", u"/x.y/disc.mdf"},
  };
  for (const auto& c : cases) {
    std::u16string path;
    EXPECT_TRUE(DataFilePath(c.descriptor, c.name, &path));
    EXPECT_EQ(path, c.expected);
  }
  // The working buffer holds 255 units and the NUL.
  std::u16string path;
  // "/" plus 250 letters plus ".mds" is 255 units, and swapping in ".mdf" keeps it at 255, so with
  // the NUL it fills the 256-unit buffer exactly. One more letter needs 257 units and is refused.
  EXPECT_TRUE(DataFilePath(u"/" + std::u16string(250, u'a') + u".mds", u"*.mdf", &path));
  EXPECT_FALSE(DataFilePath(u"/" + std::u16string(251, u'a') + u".mds", u"*.mdf", &path));
  EXPECT_EQ(path.size(), 256u);
}

// --- Header checks -----------------------------------------------------------------------

TEST(MediaDescriptor, HeaderRefusals) {
  // Each case damages one byte of a good descriptor, or cuts it short. The parser's own detail is
  // checked, while the loader must show the bare "Failed to parse file", since header faults are
  // not explained.
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
    int result;
    std::u16string detail;  // what the parser found
  } cases[] = {
      {"95 bytes", [](Bytes& b) { b.resize(95); }, kLoaderBadImage, u"shorter than the header"},
      {"major version 0", [](Bytes& b) { b[mds::kMajorVersionAt] = 0; }, kLoaderBadImage, u"major version 0"},
      {"signature", [](Bytes& b) { b[15] = 'r'; }, kLoaderBadImage, u"no signature"},
      {"major version 2", [](Bytes& b) { b[mds::kMajorVersionAt] = 2; }, kLoaderOtherEdition, u"major version 2"},
      {"minor version 6", [](Bytes& b) { b[mds::kMinorVersionAt] = 6; }, kLoaderBadImage, u"minor version 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = WriteDescriptor(DataCd(30)).bytes;
    c.damage(bytes);
    DescriptorSummary summary;
    DescriptorFault fault;
    EXPECT_EQ(ParseMediaDescriptorBytes(bytes, &summary, &fault), c.result);
    EXPECT_EQ(fault.detail, c.detail);
    Image image;
    Loaded loaded;
    Load(image.Write(bytes, 30 * 2352), &loaded);
    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(loaded.text(), u"Failed to parse file");
    EXPECT_TRUE(HoldsNothing(loaded.info));
  }
  // Minor version 5 and the minor version 0 of older writers are read.
  for (const std::uint8_t minor : {0, 5}) {
    // The minor version is accepted from 0 up to kMaxMinorVersion 5, so 6 above is the first value
    // refused.
    Bytes bytes = WriteDescriptor(DataCd(30)).bytes;
    bytes[mds::kMinorVersionAt] = minor;
    DescriptorSummary summary;
    DescriptorFault fault;
    EXPECT_EQ(ParseMediaDescriptorBytes(bytes, &summary, &fault), kLoaderSuccess) << int{minor};
  }
}

// A file larger than a descriptor is refused on its size, before it is read: a sparse
// file of 17 MiB and one of 4 GiB and more.
TEST(MediaDescriptor, OversizedDescriptorIsRefusedUnread) {
  // 17 MiB is just above kMaxDescriptorBytes (16 MiB). 4 GiB + 96 would wrap to 96 in a 32-bit
  // size, exactly the header's length, so the refusal also shows the size is kept in 64 bits. The
  // text quotes the full 64-bit size.
  for (const std::uint64_t size : {std::uint64_t{17} << 20, (std::uint64_t{4} << 30) + 96}) {
    Image image;
    const Written w = WriteDescriptor(DataCd(30));
    image.folder.Make("disc.mdf", 30 * 2352);
    // Only the written descriptor bytes at offset 0 are filled; the rest of the file's size is the
    // sparse part.
    const std::u16string path = image.folder.Make("disc.mds", size, {{0, w.bytes}});
    Loaded loaded;
    Load(path, &loaded);
    EXPECT_EQ(loaded.result, kLoaderBadImage);
    EXPECT_EQ(loaded.text(), u"Failed to parse file: the descriptor is " + Utf8ToUtf16(std::to_string(size)) +
                                 u" bytes, more than a descriptor holds");
  }
}

// --- The summary -------------------------------------------------------------------------

TEST(MediaDescriptor, SummaryHoldsEveryTrackBlock) {
  Descriptor d;
  // 0x10 lies between kFirstDvdMedium 3 and kLastDvdMedium 34, so the medium is a DVD.
  d.medium = 0x10;  // DVD-ROM
  Track track = TrackAt(1, kModeMode1Cooked, 0, 2048, 0, {NarrowName("*.mdf")});
  track.msf = {1, 2, 3};
  track.zero = 7;
  // A plain Session adds no lead-in point blocks, so this track is block 1 and FindFirstDataTrack
  // must return it.
  d.sessions = {Session{500, {track}}};
  DescriptorSummary summary;
  DescriptorFault fault;
  ASSERT_EQ(ParseMediaDescriptorBytes(WriteDescriptor(d).bytes, &summary, &fault), kLoaderSuccess);
  EXPECT_EQ(summary.mediaType, kMediaTypeDvd);
  EXPECT_EQ(summary.sessionCount, 1);
  EXPECT_EQ(summary.dataFileName, u"*.mdf");
  ASSERT_EQ(summary.sessions.size(), 1u);
  EXPECT_EQ(summary.sessions[0].endSector, 500);
  ASSERT_EQ(summary.sessions[0].tracks.size(), 1u);
  const DescriptorTrack& t = summary.sessions[0].tracks[0];
  EXPECT_EQ(t.mode, kModeMode1Cooked);
  EXPECT_EQ(t.adrControl, 0x14);
  EXPECT_EQ(t.point, 1);
  EXPECT_EQ(t.minute, 1);
  EXPECT_EQ(t.second, 2);
  EXPECT_EQ(t.frame, 3);
  EXPECT_EQ(t.zero, 7);  // ZERO is read for media other than CD
  // Track 1 at LBA 0 is stored with PMSF 00:02:00, because the address is offset by 150 frames (2
  // seconds).
  EXPECT_EQ(t.pSecond, 2);
  EXPECT_EQ(t.bytesPerSector, 2048);
  EXPECT_EQ(FindFirstDataTrack(summary, 0), &t);
  // A session index past the last session gives null rather than failing.
  EXPECT_EQ(FindFirstDataTrack(summary, 1), nullptr);

  // 0x02 is below 3, so the medium is a CD and ZERO is forced to 0 even though the block still
  // holds 7.
  d.medium = 0x02;  // a CD: ZERO is 0 whatever the block holds
  ASSERT_EQ(ParseMediaDescriptorBytes(WriteDescriptor(d).bytes, &summary, &fault), kLoaderSuccess);
  EXPECT_EQ(summary.mediaType, kMediaTypeCd);
  EXPECT_EQ(summary.sessions[0].tracks[0].zero, 0);
  // 0x23 is 35, above kLastDvdMedium 34, so the medium is a BD.
  d.medium = 0x23;
  ASSERT_EQ(ParseMediaDescriptorBytes(WriteDescriptor(d).bytes, &summary, &fault), kLoaderSuccess);
  EXPECT_EQ(summary.mediaType, kMediaTypeBd);
}

// --- Full TOC ----------------------------------------------------------------------------

TEST(MediaDescriptor, TocHasOneDescriptorPerTrackBlock) {
  // Data track 1, audio track 2 from 00:03:00 (LBA 75); control bits other than the data
  // bit (0x2, copy permitted) are not passed on.
  Descriptor d;
  Track data = TrackAt(1, kModeMode1, 0, 2352, 0, {NarrowName("*.mdf")});
  data.adrControl = 0x16;
  Track audio = TrackAt(2, kModeAudio, 75, 2352, 75 * 2352);
  audio.adrControl = 0x12;
  d.sessions = {CdSession({data, audio}, 300)};
  DescriptorSummary summary;
  DescriptorFault fault;
  ASSERT_EQ(ParseMediaDescriptorBytes(WriteDescriptor(d).bytes, &summary, &fault), kLoaderSuccess);
  // The header is the length 57 (2 + 5 × 11), then first and last session 1. A2's PMSF 00:06:00 is
  // LBA 300 plus 150 frames, which is 450 frames or 6 seconds. Control 0x16 becomes 0x14 and 0x12
  // becomes 0x10, because only the data bit 0x4 is kept.
  const Bytes expected = {
      0, 4 * 11 + 2 + 11, 1, 1,
      1, 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0,     // first track 1
      1, 0x10, 0, 0xA1, 0, 0, 0, 0, 2, 0, 0,     // last track 2
      1, 0x10, 0, 0xA2, 0, 0, 0, 0, 0, 6, 0,     // lead-out 00:06:00 (LBA 300)
      1, 0x14, 0, 1, 0, 0, 0, 0, 0, 2, 0,        // track 1 at 00:02:00
      1, 0x10, 0, 2, 0, 0, 0, 0, 0, 3, 0,        // track 2 at 00:03:00
  };
  EXPECT_EQ(BuildDescriptorToc(summary), expected);

  // The second session's descriptors carry session 2, its place in the file.
  d.sessions.push_back(CdSession({TrackAt(3, kModeMode1, 12000, 2352, 300 * 2352)}, 12300));
  // Session 2 ends at 12300 and adds A0, A1, A2 and track 3 to the first session's five
  // descriptors, which makes nine. Index 4 is track 2 of session 1, and index 5 is the first of
  // session 2.
  ASSERT_EQ(ParseMediaDescriptorBytes(WriteDescriptor(d).bytes, &summary, &fault), kLoaderSuccess);
  const Bytes two = BuildDescriptorToc(summary);
  std::uint8_t first = 0, last = 0;
  std::vector<TocDescriptor> descriptors;
  ASSERT_TRUE(ReadFullToc(two, &first, &last, &descriptors));
  EXPECT_EQ(last, 2);
  ASSERT_EQ(descriptors.size(), 9u);
  EXPECT_EQ(descriptors[4].session, 1);
  EXPECT_EQ(descriptors[5].session, 2);
  EXPECT_EQ(descriptors[8].point, 3);
  EXPECT_EQ(MsfToLba(descriptors[8].pMinute, descriptors[8].pSecond, descriptors[8].pFrame), 12000);

  // None for one session of one block, none for a DVD; a CD without sessions gets the
  // header alone.
  DescriptorSummary single;
  single.mediaType = kMediaTypeCd;
  single.sessionCount = 1;
  // One session holding a single block needs no full TOC, so the result is empty.
  single.sessions = {DescriptorSession{30, {DescriptorTrack{}}}};
  EXPECT_TRUE(BuildDescriptorToc(single).empty());
  summary.mediaType = kMediaTypeDvd;
  EXPECT_TRUE(BuildDescriptorToc(summary).empty());
  DescriptorSummary empty;
  empty.mediaType = kMediaTypeCd;
  // With no sessions, the header alone is returned: length 2, first session 1, last session 0.
  EXPECT_EQ(BuildDescriptorToc(empty), (Bytes{0, 2, 1, 0}));
}

// --- Extents -----------------------------------------------------------------------------

DescriptorTrack T(std::uint8_t point, std::uint8_t mode, std::uint32_t lba, std::uint16_t bytes, std::uint64_t offset) {
  // Builds a track block without the writer. firstSector is the LBA and PMSF is the same address
  // in MSF form, while adrControl stays 0.
  DescriptorTrack t;
  t.mode = mode;
  t.point = point;
  const Msf msf = LbaToMsf(static_cast<std::int32_t>(lba));
  t.pMinute = msf.minute;
  t.pSecond = msf.second;
  t.pFrame = msf.frame;
  t.bytesPerSector = bytes;
  t.firstSector = lba;
  t.fileOffset = offset;
  return t;
}

DescriptorTrack PointA0() {
  // A lead-in point with mode 0 has no sector mode, so the extent builder skips it and a session
  // holding only such points has no track.
  DescriptorTrack t;
  t.point = 0xA0;
  return t;
}

DescriptorSummary Cd(std::vector<DescriptorSession> sessions) {
  // sessionCount is kept equal to the number of sessions, as the parser would produce.
  DescriptorSummary s;
  s.mediaType = kMediaTypeCd;
  s.sessionCount = static_cast<std::uint16_t>(sessions.size());
  s.sessions = std::move(sessions);
  return s;
}

TEST(MediaDescriptor, ExtentsOfSessionsAndMixedModes) {
  const std::uint8_t kRaw = 0x0B;  // sync, header, EDC/ECC: modes 0xA9 to 0xAD
  const std::uint8_t kRawXa = 0x0F;
  const struct {
    const char* what;
    DescriptorSummary summary;
    std::vector<Extent> expected;
  } cases[] = {
      {"one data track",
       Cd({{1000, {PointA0(), T(1, kModeMode1, 0, 2352, 0)}}}),
       {E(2, kRaw, 0, 1000, 2352, 0)}},
      {"data track, then audio: the audio extent is appended",
       Cd({{1000, {PointA0(), T(1, kModeMode1, 0, 2352, 0), T(2, kModeAudio, 600, 2352, 600 * 2352),
                   T(3, kModeAudio, 800, 2352, 800 * 2352)}}}),
       {E(2, kRaw, 0, 600, 2352, 0), E(1, kRaw, 600, 1000, 2352, 600 * 2352)}},
      {"two sessions of one mode, the second where the first ends: merged",
       Cd({{500, {T(1, kModeMode2Form1, 0, 2352, 0)}}, {900, {T(2, kModeMode2Form1, 500, 2352, 500 * 2352)}}}),
       {E(4, kRawXa, 0, 900, 2352, 0)}},
      {"two sessions apart: data, gap, data",
       Cd({{500, {T(1, kModeMode1, 0, 2048, 0)}}, {12400, {T(2, kModeMode1, 11900, 2048, 500 * 2048)}}}),
       {E(2, kRaw, 0, 500, 2048, 0), E(2, kRaw, 500, 11900, 0, 0), E(2, kRaw, 11900, 12400, 2048, 500 * 2048)}},
      {"two sessions that meet but whose data do not follow each other in the file: not merged",
       Cd({{500, {T(1, kModeMode1, 0, 2352, 0)}}, {900, {T(2, kModeMode1, 500, 2352, 600 * 2352)}}}),
       {E(2, kRaw, 0, 500, 2352, 0), E(2, kRaw, 500, 900, 2352, 600 * 2352)}},
      {"audio session, then a data session: the data session's run already has its mode",
       Cd({{3000, {T(1, kModeAudio, 0, 2352, 0), T(2, kModeAudio, 1000, 2352, 1000 * 2352)}},
           {16000, {T(3, kModeMode2Form1, 14400, 2448, 3000 * 2352)}}}),
       {E(1, kRaw, 0, 3000, 2352, 0), E(1, kRaw, 3000, 14400, 0, 0), E(4, kRawXa, 14400, 16000, 2448, 3000 * 2352)}},
      {"mixed-mode first session merged with the second: the audio ends with its session",
       Cd({{500, {T(1, kModeMode1, 0, 2352, 0), T(2, kModeAudio, 300, 2352, 300 * 2352)}},
           {900, {T(3, kModeMode1, 500, 2352, 500 * 2352)}}}),
       {E(2, kRaw, 0, 300, 2352, 0), E(1, kRaw, 300, 500, 2352, 300 * 2352), E(2, kRaw, 500, 900, 2352, 500 * 2352)}},
      {"mixed-mode track in the second session",
       Cd({{500, {T(1, kModeMode1, 0, 2352, 0)}},
           {12400, {T(2, kModeMode1, 11900, 2352, 500 * 2352), T(3, kModeAudio, 12000, 2352, 600 * 2352)}}}),
       {E(2, kRaw, 0, 500, 2352, 0), E(2, kRaw, 500, 11900, 0, 0), E(2, kRaw, 11900, 12000, 2352, 500 * 2352),
        E(1, kRaw, 12000, 12400, 2352, 600 * 2352)}},
      {"a DVD", [] {
         // The cooked mode's extent has rawParts 0.
         DescriptorSummary s = Cd({{2000, {T(1, kModeMode1Cooked, 0, 2048, 0)}}});
         s.mediaType = kMediaTypeDvd;
         return s;
       }(),
       {E(2, 0, 0, 2000, 2048, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Extent> extents;
    std::u16string reason;
    ASSERT_TRUE(BuildDescriptorExtents(c.summary, &extents, &reason)) << Utf16ToUtf8(reason);
    EXPECT_EQ(extents, c.expected);
  }
}

TEST(MediaDescriptor, ExtentRefusals) {
  // Each summary breaks one rule of the extent builder. The reasons number sessions and tracks
  // from 1 in the order they appear.
  const struct {
    const char* what;
    DescriptorSummary summary;
    std::u16string reason;
  } cases[] = {
      {"a session of lead-in points only", Cd({{500, {T(1, kModeMode1, 0, 2352, 0)}}, {900, {PointA0()}}}),
       u"Session 2 has no track"},
      {"end sector 0", Cd({{0, {T(1, kModeMode1, 0, 2352, 0)}}}), u"Session 1 ends before its first track begins"},
      {"end sector 0xFFFFFFFF", Cd({{-1, {T(1, kModeMode1, 0, 2352, 0)}}}),
       u"Session 1 ends before its first track begins"},
      {"first sector 0xFFFFFFFF", Cd({{500, {T(1, kModeMode1, 0xFFFFFFFF, 2352, 0)}}}),
       u"Session 1 ends before its first track begins"},
      {"sessions that overlap",
       Cd({{500, {T(1, kModeMode1, 0, 2352, 0)}}, {900, {T(2, kModeMode1, 400, 2352, 500 * 2352)}}}),
       u"Session 2 begins before session 1 ends"},
      {"0 bytes a sector", Cd({{500, {T(1, kModeMode1, 0, 0, 0)}}}),
       u"Track 1 of session 1 stores 0 bytes a sector in mode 2, which cannot be read"},
      {"0xFFFF bytes a sector", Cd({{500, {T(1, kModeMode1, 0, 0xFFFF, 0)}}}),
       u"Track 1 of session 1 stores 65535 bytes a sector in mode 2, which cannot be read"},
      {"audio of 2048-byte sectors", Cd({{500, {T(1, kModeAudio, 0, 2048, 0)}}}),
       u"Track 1 of session 1 stores 2048 bytes a sector in mode 1, which cannot be read"},
      {"sector mode 7", Cd({{500, {T(1, 0xAF, 0, 2352, 0)}}}),
       u"Track 1 of session 1 stores 2352 bytes a sector in mode 7, which cannot be read"},
      {"mixed-mode track of an unreadable layout",
       Cd({{500, {T(1, kModeMode1, 0, 2352, 0), T(2, kModeMode2Form2, 300, 2048, 300 * 2048)}}}),
       u"Track 2 of session 1 stores 2048 bytes a sector in mode 5, which cannot be read"},
      {"mixed-mode track after its session's lead-out",
       Cd({{500, {T(1, kModeMode1, 0, 2352, 0), T(2, kModeAudio, 700, 2352, 700 * 2352)}}}),
       u"Track 2 of session 1 begins outside its session's data"},
      {"mixed-mode track in the gap before its session's data",
       Cd({{500, {T(1, kModeMode1, 0, 2352, 0)}},
           {12400, {T(2, kModeMode1, 11900, 2352, 500 * 2352), T(3, kModeAudio, 11000, 2352, 600 * 2352)}}}),
       u"Track 3 of session 2 begins outside its session's data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Extent> extents;
    std::u16string reason;
    // A refusal is checked only by its result and its reason; the extents it leaves are not looked
    // at.
    EXPECT_FALSE(BuildDescriptorExtents(c.summary, &extents, &reason));
    EXPECT_EQ(reason, c.reason);
  }
}

// --- The loader --------------------------------------------------------------------------

TEST(MediaDescriptor, MixedModeCdFillsTheMountInfo) {
  Descriptor d;
  // Track 1 holds sectors 0 to 599 and audio track 2 holds 600 to 999, ending at the session's
  // lead-out of 1000.
  d.sessions = {CdSession({TrackAt(1, kModeMode1, 0, 2352, 0, {NarrowName("*.mdf")}),
                           TrackAt(2, kModeAudio, 600, 2352, 600 * 2352)},
                          1000)};
  Image image;
  Loaded loaded;
  Load(image.Write(WriteDescriptor(d).bytes, 1000 * 2352), &loaded);
  ASSERT_EQ(loaded.result, kLoaderSuccess) << Utf16ToUtf8(loaded.text());
  const MountInfo& info = loaded.info;
  EXPECT_EQ(info.imageKind, kImageKindMediaDescriptor);
  EXPECT_EQ(info.mediaType, kMediaTypeCd);
  EXPECT_EQ(info.sectorSize, 2352);
  EXPECT_EQ(info.sessionCount, 1);
  EXPECT_EQ(info.sectorCount, 1000u);
  EXPECT_EQ(ExtentsOf(info), (std::vector<Extent>{E(2, 0x0B, 0, 600, 2352, 0), E(1, 0x0B, 600, 1000, 2352, 600 * 2352)}));
  DescriptorSummary summary;
  DescriptorFault fault;
  ASSERT_EQ(ParseMediaDescriptorBytes(WriteDescriptor(d).bytes, &summary, &fault), kLoaderSuccess);
  // The mount's full TOC must be byte for byte what BuildDescriptorToc makes from the same
  // descriptor.
  EXPECT_EQ(TocOf(info), BuildDescriptorToc(summary));
}

TEST(MediaDescriptor, DvdHasNoTocAndOneExtent) {
  Descriptor d;
  d.medium = 0x10;
  d.sessions = {Session{2000, {TrackAt(1, kModeMode1Cooked, 0, 2048, 0, {NarrowName("*.mdf")})}}};
  Image image;
  Loaded loaded;
  Load(image.Write(WriteDescriptor(d).bytes, 2000 * 2048), &loaded);
  ASSERT_EQ(loaded.result, kLoaderSuccess) << Utf16ToUtf8(loaded.text());
  EXPECT_EQ(loaded.info.mediaType, kMediaTypeDvd);
  EXPECT_EQ(loaded.info.sectorSize, 2048);
  // A DVD gets no full TOC, so no TOC block is made.
  EXPECT_EQ(+loaded.info.fullToc, 0u);
  EXPECT_EQ(ExtentsOf(loaded.info), (std::vector<Extent>{E(2, 0, 0, 2000, 2048, 0)}));
}

// Damaged values, one in each case, reach the user as a refusal with its text, and the
// MountInfo holds nothing.
TEST(MediaDescriptor, MalformedValuesAreRefusedWithAText) {
  // Session 1: A0, A1, A2, track 1 (the file-name entry), track 2.
  Descriptor d;
  // The writer puts A0, A1 and A2 before track 1, so the refusal texts call track 1 "track block
  // 4".
  d.sessions = {CdSession({TrackAt(1, kModeMode1, 0, 2352, 0, {NarrowName("*.mdf")}),
                           TrackAt(2, kModeAudio, 600, 2352, 600 * 2352)},
                          1000)};
  const Written w = WriteDescriptor(d);
  const std::size_t session = w.sessionsAt;
  // Three lead-in blocks of 80 bytes come before track 1's block, so it starts 240 bytes into the
  // session's track blocks.
  const std::size_t track1 = w.tracksAt[0] + 3 * mds::kTrackBlockBytes;
  const std::size_t entry = w.entriesAt[3];
  // The descriptor's size is used to aim offsets at its end. Two bytes short of the end, the last
  // bytes it reaches hold no NUL.
  const std::size_t size = w.bytes.size();
  const std::u16string parse = u"Failed to parse file: ";
  const struct {
    const char* what;
    std::size_t at;
    int width;  // of the value written at `at`
    std::uint64_t value;
    std::u16string text;
  } cases[] = {
      {"session count 0xFFFF", mds::kSessionCountAt, 2, 0xFFFF, parse + u"65535 sessions, more than a disc holds"},
      {"session count 100", mds::kSessionCountAt, 2, 100, parse + u"100 sessions, more than a disc holds"},
      {"session count past the end", mds::kSessionCountAt, 2, 99, parse + u"the session blocks lie outside the file"},
      {"session offset 0xFFFFFFFF", mds::kSessionsOffsetAt, 4, 0xFFFFFFFF,
       parse + u"the session blocks lie outside the file"},
      {"session offset at the end", mds::kSessionsOffsetAt, 4, size, parse + u"the session blocks lie outside the file"},
      {"track offset 0xFFFFFFFF", session + mds::kSessionTracksOffsetAt, 4, 0xFFFFFFFF,
       parse + u"the track blocks of session 1 lie outside the file"},
      {"track count past the end", session + mds::kSessionTrackCountAt, 1, 255,
       parse + u"the track blocks of session 1 lie outside the file"},
      {"name count 0xFFFFFFFF", track1 + mds::kTrackNameCountAt, 4, 0xFFFFFFFF,
       parse + u"the file-name entries of track block 4 of session 1 lie outside the file"},
      {"name entries at 0xFFFFFFFF", track1 + mds::kTrackNamesOffsetAt, 4, 0xFFFFFFFF,
       parse + u"the file-name entries of track block 4 of session 1 lie outside the file"},
      {"name at 0xFFFFFFFF", entry + mds::kNameOffsetAt, 4, 0xFFFFFFFF,
       parse + u"the file name of track block 4 of session 1 lies outside the file"},
      {"name without its NUL", entry + mds::kNameOffsetAt, 4, size - 2,
       parse + u"the file name of track block 4 of session 1 lies outside the file"},
      {"name count 0: no data file", track1 + mds::kTrackNameCountAt, 4, 0, u"no .mdf file found"},
      {"empty name", entry + mds::kNameOffsetAt, 4, 0x12 /* the medium byte, 0 */, u"no .mdf file found"},
      {"session count 0", mds::kSessionCountAt, 2, 0, u"no .mdf file found"},
      {"session end 0xFFFFFFFF", session + mds::kSessionEndAt, 4, 0xFFFFFFFF,
       u"Session 1 ends before its first track begins"},
      {"bytes per sector 0xFFFF", track1 + mds::kTrackBytesPerSectorAt, 2, 0xFFFF,
       u"Track 1 of session 1 stores 65535 bytes a sector in mode 2, which cannot be read"},
      {"file offset 0xFFFFFFFFFFFFFFFF", track1 + mds::kTrackFileOffsetAt, 8, ~std::uint64_t{0},
       u"Sectors 0 to 599 lie past the end of the data file, which holds 2352000 bytes"},
      {"file offset past the end", track1 + mds::kTrackFileOffsetAt, 8, 2000000,
       u"Sectors 0 to 599 lie past the end of the data file, which holds 2352000 bytes"},
      {"session end past the data", session + mds::kSessionEndAt, 4, 1001,
       u"Sectors 600 to 1000 lie past the end of the data file, which holds 2352000 bytes"},
      {"session end past a disc", session + mds::kSessionEndAt, 4, 0x7FFFFFFF,
       u"The image is too large: 2147483647 sectors, where a disc holds at most 1073741824"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = w.bytes;
    // Writes `value` little-endian over `width` bytes, matching the descriptor's byte order.
    for (int i = 0; i < c.width; ++i) bytes[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    Image image;
    Loaded loaded;
    Load(image.Write(bytes, 1000 * 2352), &loaded);
    EXPECT_EQ(loaded.result, kLoaderBadImage);
    EXPECT_EQ(loaded.text(), c.text);
    EXPECT_TRUE(HoldsNothing(loaded.info));
  }
}

// A descriptor cut at the edge of any of its records, or a byte either side, is refused;
// whole, it loads.
TEST(MediaDescriptor, CutAtEveryRecordEdgeIsRefused) {
  for (const Name& name : {WideName(u"disc.mdf"), NarrowName("disc.mdf")}) {
    SCOPED_TRACE(name.flags != 0 ? "wide name" : "narrow name");
    Descriptor d;
    // Session 1 stores 500 sectors and session 2 stores 300 more at 500 × 2352, so the data file
    // holds 800 sectors.
    d.sessions = {CdSession({TrackAt(1, kModeMode1, 0, 2352, 0, {name})}, 500),
                  CdSession({TrackAt(2, kModeMode1, 12000, 2352, 500 * 2352)}, 12300)};
    const Written w = WriteDescriptor(d);
    std::vector<std::size_t> cuts;
    // Cuts are made one byte before, at and after each record edge. Edge 0 is skipped, since edge
    // - 1 would wrap, and no cut reaches the full length, which must load.
    for (const std::size_t edge : w.edges) {
      for (const std::size_t cut : {edge - 1, edge, edge + 1}) {
        if (edge > 0 && cut < w.bytes.size()) cuts.push_back(cut);
      }
    }
    for (const std::size_t cut : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const Bytes bytes(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      Image image;
      Loaded loaded;
      Load(image.Write(bytes, 800 * 2352), &loaded);
      EXPECT_EQ(loaded.result, kLoaderBadImage);
      // Any refusal from the parser qualifies, because rfind(..., 0) checks only that the text
      // starts with "Failed to parse file".
      EXPECT_EQ(loaded.text().rfind(u"Failed to parse file", 0), 0u) << Utf16ToUtf8(loaded.text());
      EXPECT_TRUE(HoldsNothing(loaded.info));
    }
    Image image;
    Loaded whole;
    Load(image.Write(w.bytes, 800 * 2352), &whole);
    EXPECT_EQ(whole.result, kLoaderSuccess) << Utf16ToUtf8(whole.text());
  }
}

TEST(MediaDescriptor, MissingFilesAreNamed) {
  Image image;
  Loaded noDescriptor;
  // A missing descriptor is named by the path given, with the same result code as a missing data
  // file.
  Load(image.folder.WidePath("none.mds"), &noDescriptor);
  EXPECT_EQ(noDescriptor.result, kLoaderFileMissing);
  EXPECT_EQ(noDescriptor.text(), u"Can't find the file " + image.folder.WidePath("none.mds") + u".");

  Loaded noData;
  // No data file is written, and "*.mdf" makes the loader look for disc.mdf beside disc.mds, so
  // that is the path the text must name.
  Load(image.Write(WriteDescriptor(DataCd(30)).bytes, 0, ""), &noData);
  EXPECT_EQ(noData.result, kLoaderFileMissing);
  EXPECT_EQ(noData.text(), u"Can't find the file " + image.folder.WidePath("disc.mdf") + u".");
  EXPECT_TRUE(HoldsNothing(noData.info));
}

}  // namespace
}  // namespace nimbrova
