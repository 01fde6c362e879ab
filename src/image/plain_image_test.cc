/*
 * Tests OpenPlainImage and MediaTypeForSectors against small files built in a temporary folder.
 * Each case writes only the bytes the loader probes (a volume descriptor at offset 32768, or a raw
 * sector head at offset 0) into a file of the chosen size. Load runs the loader, and the test
 * checks the result code and the MountInfo fields. On success the MountInfo goes to
 * ReleaseMountInfo, which returns the handle and the extent block. Failing cases check that the
 * MountInfo is still all zero, which is the loader contract's promise that nothing is left to
 * release. FakeLogon stands in for the Login dialog, and its static fields steer each case.
 */
#include "image/plain_image.h"

#include "loader/mount_info.h"
#include "common/strings.h"
#include "loader/loader.h"
#include "loader/test_files.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace nimbrova {
namespace {

using testing_files::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// These are the heads of an ISO 9660 primary volume descriptor and a UDF beginning extended area
// descriptor. The loader compares only the first six bytes, so the trailing byte is never
// examined.
const Bytes kIsoDescriptor = {0x01, 'C', 'D', '0', '0', '1', 0x01};
const Bytes kUdfDescriptor = {0x00, 'B', 'E', 'A', '0', '1', 0x01};

// The first 32 bytes of a raw sector: sync, header (MSF 00:02:00, mode) and subheader.
Bytes RawHead(std::uint8_t mode, std::uint8_t submode) {
  Bytes head = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, mode};
  // The four subheader bytes appear twice, with the submode third in each copy.
  const Bytes subheader = {0, 0, submode, 0, 0, 0, submode, 0};
  head.insert(head.end(), subheader.begin(), subheader.end());
  // Pads the head to the 32 bytes that ReadProbe reads.
  head.resize(32, 0);
  return head;
}

// Used to check a MountInfo byte for byte after a refusal, since any nonzero byte would be
// something a caller might try to release.
bool AllZero(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

struct Loaded {
  int result = -1;
  MountInfo info{};
  // Zero-filled, so a test can see whether the loader wrote any text at all.
  char16_t errorText[kErrorTextUnits] = {};
};

Loaded Load(const std::u16string& path) {
  Loaded loaded;
  loaded.result = OpenPlainImage(&loaded.info, path.c_str(), loaded.errorText);
  return loaded;
}

Extent ExtentOf(const MountInfo& info) {
  // extentTable holds the block's address as an integer. The header and the extent are copied out
  // with memcpy because the records are packed.
  const auto* block = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(info.extentTable));
  ExtentTable table{};
  std::memcpy(&table, block, sizeof(table));
  // Unary plus yields a prvalue copy, so EXPECT_EQ never binds a reference to a packed field, and
  // byte-sized fields print as numbers.
  EXPECT_EQ(+table.count, 1);
  EXPECT_EQ(+table.reserved, 0);
  Extent extent{};
  std::memcpy(&extent, block + sizeof(table), sizeof(extent));
  return extent;
}

// Each threshold is checked next to the value just past it. 445350 is the last CD count and
// 4173824 the last DVD count, matching the <= comparisons.
TEST(MediaTypeForSectors, Thresholds) {
  EXPECT_EQ(MediaTypeForSectors(19), kMediaTypeCd);
  EXPECT_EQ(MediaTypeForSectors(445350), kMediaTypeCd);
  EXPECT_EQ(MediaTypeForSectors(445351), kMediaTypeDvd);
  EXPECT_EQ(MediaTypeForSectors(4173824), kMediaTypeDvd);
  EXPECT_EQ(MediaTypeForSectors(4173825), kMediaTypeBd);
}

// User-data images by their descriptor and size; the large ones are holes.
TEST(OpenPlainImage, UserDataImages) {
  TempFolder folder;
  struct Case {
    const char* name;
    const Bytes* descriptor;
    std::uint64_t size;
    int result;
    std::uint8_t mediaType;
  };
  // "iso-19-and-a-bit" still counts 19 sectors because the trailing 2047 bytes are dropped.
  // "short-of-descriptor" is 32799 bytes, which leaves 31 at offset 32768, one short of the
  // 32-byte probe. "shorter-than-probe" and "empty" fail the very first probe.
  const Case cases[] = {
      {"iso-19.iso", &kIsoDescriptor, 19 * 2048, kLoaderSuccess, kMediaTypeCd},
      {"iso-19-and-a-bit.iso", &kIsoDescriptor, 19 * 2048 + 2047, kLoaderSuccess, kMediaTypeCd},
      {"udf-only.iso", &kUdfDescriptor, 40 * 2048, kLoaderSuccess, kMediaTypeCd},
      {"largest-cd.iso", &kIsoDescriptor, 445350ull * 2048, kLoaderSuccess, kMediaTypeCd},
      {"smallest-dvd.iso", &kIsoDescriptor, 445351ull * 2048, kLoaderSuccess, kMediaTypeDvd},
      {"largest-dvd.iso", &kIsoDescriptor, 4173824ull * 2048, kLoaderSuccess, kMediaTypeDvd},
      {"smallest-bd.iso", &kUdfDescriptor, 4173825ull * 2048, kLoaderSuccess, kMediaTypeBd},
      {"iso-18.iso", &kIsoDescriptor, 18 * 2048, kLoaderBadImage, 0},
      {"no-descriptor.iso", nullptr, 40 * 2048, kLoaderBadImage, 0},
      {"short-of-descriptor.iso", &kIsoDescriptor, 32768 + 31, kLoaderBadImage, 0},
      {"shorter-than-probe.iso", nullptr, 31, kLoaderBadImage, 0},
      {"empty.iso", nullptr, 0, kLoaderBadImage, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;
    // 32768 is kVolumeDescriptorOffset, sector 16 of 2048 bytes.
    if (c.descriptor != nullptr) pieces.push_back({32768, *c.descriptor});
    Loaded loaded = Load(folder.Make(c.name, c.size, pieces));
    EXPECT_EQ(loaded.result, c.result);
    // Refuse writes no text, so every case here leaves errorText empty, whether it succeeds or
    // not.
    EXPECT_EQ(loaded.errorText[0], u'\0');
    if (c.result != kLoaderSuccess) {
      // A failing loader leaves nothing to release.
      EXPECT_TRUE(AllZero(reinterpret_cast<const std::uint8_t*>(&loaded.info), sizeof(loaded.info)));
      continue;
    }
    EXPECT_EQ(+loaded.info.mediaType, c.mediaType);
    EXPECT_EQ(+loaded.info.sectorCount, c.size / 2048);
    // OpenPlainImage never sets sectorSize, and a user-data image gets no extent block, so both
    // fields stay zero.
    EXPECT_EQ(+loaded.info.sectorSize, 0);
    EXPECT_EQ(+loaded.info.extentTable, 0u);
    EXPECT_NE(static_cast<os::Handle>(loaded.info.imageFile), os::kInvalidHandle);
    ReleaseMountInfo(&loaded.info);
    // ReleaseMountInfo zeroes the handle field after closing the handle.
    EXPECT_EQ(+loaded.info.imageFile, 0u);
  }
}

TEST(OpenPlainImage, RawImages) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::uint8_t submode;
    std::uint64_t size;
    int result;
    std::uint8_t sectorMode;
    std::uint8_t rawParts;
  };
  // "partial-last-sector" is 25*2352+1000 bytes, giving 25 sectors and endSector 25. "mode1-18" is
  // 18*2352+2351 bytes, giving 18 sectors, below the minimum of 19. Modes 0 and 3 are refused by
  // RawLayout before any size check. Submode 0x20 is expected as Form 2 and 0x08 as Form 1.
  const Case cases[] = {
      {"mode1.bin", 1, 0x00, 19 * 2352, kLoaderSuccess, kSectorModeMode1, 0x0B},
      {"mode2-form1.bin", 2, 0x08, 30 * 2352, kLoaderSuccess, kSectorModeMode2Form1, 0x0F},
      {"mode2-form2.bin", 2, 0x20, 30 * 2352, kLoaderSuccess, kSectorModeMode2Form2, 0x0F},
      {"partial-last-sector.bin", 1, 0x00, 25 * 2352 + 1000, kLoaderSuccess, kSectorModeMode1, 0x0B},
      {"mode1-18.bin", 1, 0x00, 18 * 2352 + 2351, kLoaderBadImage, 0, 0},
      {"mode0.bin", 0, 0x00, 30 * 2352, kLoaderBadImage, 0, 0},
      {"mode3.bin", 3, 0x00, 30 * 2352, kLoaderBadImage, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded = Load(folder.Make(c.name, c.size, {{0, RawHead(c.mode, c.submode)}}));
    EXPECT_EQ(loaded.result, c.result);
    if (c.result != kLoaderSuccess) {
      EXPECT_TRUE(AllZero(reinterpret_cast<const std::uint8_t*>(&loaded.info), sizeof(loaded.info)));
      continue;
    }
    // Every size here is far below the CD limit.
    EXPECT_EQ(+loaded.info.mediaType, kMediaTypeCd);
    EXPECT_EQ(+loaded.info.sectorCount, c.size / 2352);
    EXPECT_EQ(+loaded.info.sectorSize, 0);
    ASSERT_NE(+loaded.info.extentTable, 0u);
    const Extent extent = ExtentOf(loaded.info);
    EXPECT_EQ(+extent.sectorMode, c.sectorMode);
    EXPECT_EQ(+extent.rawParts, c.rawParts);
    EXPECT_EQ(+extent.firstSector, 0u);
    EXPECT_EQ(+extent.endSector, c.size / 2352);
    EXPECT_EQ(+extent.bytesPerSector, 2352u);
    EXPECT_EQ(+extent.fileOffset, 0u);
    ReleaseMountInfo(&loaded.info);
    // Freeing the extent block also zeroes its field.
    EXPECT_EQ(+loaded.info.extentTable, 0u);
  }
}

TEST(OpenPlainImage, FilesThatCannotBeOpened) {
  TempFolder folder;
  const std::u16string missing = folder.WidePath("missing.iso");
  Loaded loaded = Load(missing);
  EXPECT_EQ(loaded.result, kLoaderFileMissing);
  // File-not-found and path-not-found both give kLoaderFileMissing with the full path in the text.
  EXPECT_EQ(std::u16string(loaded.errorText), u"Can't find the file " + missing + u".");

  const std::u16string inMissingFolder = folder.WidePath("nowhere/x.iso");
  loaded = Load(inMissingFolder);
  EXPECT_EQ(loaded.result, kLoaderFileMissing);
  EXPECT_EQ(std::u16string(loaded.errorText), u"Can't find the file " + inMissingFolder + u".");

  std::filesystem::create_directory(folder.Path("folder"));
  loaded = Load(folder.WidePath("folder"));
  // Opening a folder fails with access denied, which is not a missing file. The report is
  // therefore the system's text, the code and the name after the last separator.
  EXPECT_EQ(loaded.result, kLoaderSystemError);
  EXPECT_EQ(std::u16string(loaded.errorText), u"Access is denied.\n5\nfolder");
  EXPECT_TRUE(AllZero(reinterpret_cast<const std::uint8_t*>(&loaded.info), sizeof(loaded.info)));
}

// The Login dialog runs for a share path refused with access denied, and only then. A
// folder stands for the refusing share: opening one fails with access denied.
struct FakeLogon {
  // The hook is a plain function pointer with no context, so the fake's settings live in static
  // fields that each case resets.
  static inline int calls = 0;
  static inline bool connects = false;
  static inline std::u16string opens;  // the file the dialog opens after connecting; empty: none
  static bool Run(const char16_t* /*path*/, os::Handle* file) {
    ++calls;
    // Without this open, *file keeps the invalid handle that OpenPlainImage set, which is the
    // "connected, file still refused" case.
    if (connects && !opens.empty()) {
      *file = os::CreateFileW(opens.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    }
    return connects;
  }
};

TEST(OpenPlainImage, RefusedShareRunsTheLoginDialog) {
  TempFolder folder;
  folder.Make("disc.iso", 40 * 2048, {{32768, kIsoDescriptor}});
  // Relative to the current folder, a name with backslashes is a plain file name on Linux.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path(""));
  // Folders with share-like and local names both fail to open with access denied. Only the first
  // name starts with two backslashes.
  std::filesystem::create_directory("\\\\server\\share\\refused.iso");
  std::filesystem::create_directory("local.iso");
  const struct {
    const char* name;
    std::u16string path;
    bool installed, connects, opens;
    int calls;
    int result;
  } cases[] = {
      {"no dialog on this system", u"\\\\server\\share\\refused.iso", false, false, false, 0, kLoaderSystemError},
      {"cancelled", u"\\\\server\\share\\refused.iso", true, false, false, 1, kLoaderSystemError},
      {"connected, file opened", u"\\\\server\\share\\refused.iso", true, true, true, 1, kLoaderSuccess},
      {"connected, file still refused", u"\\\\server\\share\\refused.iso", true, true, false, 1, kLoaderSystemError},
      {"a local path is not a share", u"local.iso", true, true, true, 0, kLoaderSystemError},
      {"a missing file on a share asks nothing", u"\\\\server\\share\\missing.iso", true, true, true, 0,
       kLoaderFileMissing},
  };
  for (const auto& c : cases) {
    FakeLogon::calls = 0;
    FakeLogon::connects = c.connects;
    FakeLogon::opens = c.opens ? folder.WidePath("disc.iso") : u"";
    // Installing nullptr makes RunNetworkLogon return false without calling anything, which is the
    // "no dialog on this system" case.
    SetNetworkLogon(c.installed ? &FakeLogon::Run : nullptr);
    Loaded loaded = Load(c.path);
    // A missing file on a share fails with file-not-found rather than access denied, so no dialog
    // runs.
    EXPECT_EQ(FakeLogon::calls, c.calls) << c.name;
    EXPECT_EQ(loaded.result, c.result) << c.name;
    if (c.result == kLoaderSuccess) {
      EXPECT_EQ(+loaded.info.sectorCount, 40u) << c.name;
      ReleaseMountInfo(&loaded.info);
    } else if (c.result == kLoaderSystemError) {
      // The report is the first refusal's, whatever the dialog did.
      EXPECT_EQ(std::u16string(loaded.errorText).substr(0, 20), u"Access is denied.\n5\n") << c.name;
    }
  }
  // Uninstalls the hook and restores the current folder so that later tests start unchanged.
  SetNetworkLogon(nullptr);
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace nimbrova
