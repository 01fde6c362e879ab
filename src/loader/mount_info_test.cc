/*
 * Checks ReleaseMountInfo against real resources: the fixture writes a small temporary file for
 * each test, opens read handles on it and allocates heap blocks, then puts them into a MountInfo
 * for each listed image kind. After the release, each handle must fail a size query and each field
 * must read zero. A second release and a null info are then called to show they are accepted. A
 * separate test shows that kindData of a kind outside that set keeps its value.
 */
#include "loader/mount_info.h"

#include "common/strings.h"
#include "platform/file.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace nimbrova {
namespace {

class ReleaseMountInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the file name apart from other test processes running at the same time.
    path_ = std::filesystem::temp_directory_path() /
            ("nimbrova-release-" + std::to_string(os::GetCurrentProcessId()) + ".bin");
    std::ofstream(path_) << "data";
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // Each call opens a new handle on the fixture file, so no two fields share one, and returns it
  // in the 64-bit form MountInfo stores.
  std::uint64_t OpenFile() const {
    const os::Handle file =
        os::CreateFileW(Utf8ToUtf16(path_.string()).c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    EXPECT_NE(file, os::kInvalidHandle);
    return static_cast<std::uint64_t>(file);
  }
  static std::uint64_t Block() { return reinterpret_cast<std::uintptr_t>(os::HeapAlloc(64, true)); }
  // A size query serves as the open-handle probe: it succeeds only while the handle is still open.
  static bool IsOpen(std::uint64_t handle) {
    std::int64_t size = 0;
    return os::GetFileSizeEx(static_cast<os::Handle>(handle), &size);
  }
  // kindData is a byte array, so its first eight bytes are copied out with memcpy rather than read
  // through a cast.
  static std::uint64_t KindData64(const MountInfo& info) {
    std::uint64_t value = 0;
    std::memcpy(&value, info.kindData, sizeof(value));
    return value;
  }
  static void SetKindData64(MountInfo* info, std::uint64_t value) { std::memcpy(info->kindData, &value, sizeof(value)); }

  std::filesystem::path path_;
};

TEST_F(ReleaseMountInfoTest, ClosesHandlesAndFreesBlocksOfEveryKind) {
  for (const std::uint8_t kind : {kImageKindSingleFile, kImageKindCloneCd, kImageKindIsz, kImageKindFlac,
                                  kImageKindMonkeysAudio, kImageKindWav}) {
    SCOPED_TRACE(static_cast<int>(kind));
    MountInfo info{};
    info.imageKind = kind;
    info.imageFile = OpenFile();
    info.extentTable = Block();
    info.fullToc = Block();
    info.cdText = Block();
    const std::uint64_t imageFile = info.imageFile;
    std::uint64_t subchannelFile = 0;
    // CloneCD keeps a second file handle in kindData and ISZ, FLAC and Monkey's Audio keep a block
    // there; single-file and WAV images keep nothing, so their kindData stays zero.
    if (kind == kImageKindCloneCd) {
      subchannelFile = OpenFile();
      SetKindData64(&info, subchannelFile);
    } else if (kind != kImageKindSingleFile && kind != kImageKindWav) {
      SetKindData64(&info, Block());  // chunkTable or seekPoints
    }

    ReleaseMountInfo(&info);

    EXPECT_FALSE(IsOpen(imageFile));
    if (subchannelFile != 0) {
      EXPECT_FALSE(IsOpen(subchannelFile));
    }
    // Unary plus reads each field as a plain value before EXPECT_EQ takes it by reference.
    EXPECT_EQ(+info.imageFile, 0u);
    EXPECT_EQ(+info.extentTable, 0u);
    EXPECT_EQ(+info.fullToc, 0u);
    EXPECT_EQ(+info.cdText, 0u);
    EXPECT_EQ(KindData64(info), 0u);
    // A second release finds nothing left.
    ReleaseMountInfo(&info);
  }
  ReleaseMountInfo(nullptr);
}

// The other kinds' first kindData field is no handle or block and is left alone.
TEST_F(ReleaseMountInfoTest, KindDataOfOtherKindsIsNotTouched) {
  MountInfo info{};
  info.imageKind = kImageKindMediaDescriptor;
  // Had the release read this nonzero value as a handle or block, it would not read back
  // unchanged.
  SetKindData64(&info, 0x1234);
  ReleaseMountInfo(&info);
  EXPECT_EQ(KindData64(info), 0x1234u);
}

}  // namespace
}  // namespace nimbrova
