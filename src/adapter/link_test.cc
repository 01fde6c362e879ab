#include "adapter/link.h"

#include "adapter/fake_device_test_util.h"
#include "protocol/protocol.h"
#include "common/bytes.h"
#include "common/strings.h"
#include "platform/system.h"

#include <gtest/gtest.h>
#include <string>

namespace nimbrova {
namespace {

using testing::AdapterHandler;
using testing::FakeDevice;
using testing::RefusingHandler;
using testing::ScopedRoot;

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAdapterNumberCache(-1); }
  void TearDown() override { SetAdapterNumberCache(-1); }
  ScopedRoot root_;
};

std::size_t CountNames(const char16_t* list) {
  std::size_t count = 0;
  for (const char16_t* name = list; *name != u'\0'; name += WideLength(name) + 1) ++count;
  return count;
}

TEST_F(LinkTest, SendControlRequestWritesTheWholeHeader) {
  root_.Link("Scsi0:", "\\Device\\Scsi\\nimbrova0");
  FakeDevice adapter("\\Device\\Scsi\\nimbrova0", AdapterHandler(680, 552));
  const os::Handle handle = OpenDevice(u"\\\\.\\Scsi0:");
  ASSERT_NE(handle, os::kInvalidHandle);
  std::uint8_t request[24];
  std::fill(std::begin(request), std::end(request), 0xEE);
  StoreLE32(request + 16, 0);
  StoreLE32(request + 20, 0);
  ASSERT_TRUE(SendControlRequest(handle, request, 24, kFunctionGetRecordSizes, 7));
  const auto received = adapter.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, kControlIoctl);
  const std::vector<std::uint8_t> header(received[0].second.begin(), received[0].second.begin() + 16);
  EXPECT_EQ(header, (std::vector<std::uint8_t>{0x27, 0x95, 0xCD, 0xAB, 4, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(LoadLE32(request + 16), 680u);  // the answer is read from the same buffer
  os::CloseHandle(handle);
}

TEST_F(LinkTest, OpenDeviceOfAMissingNameFails) {
  EXPECT_EQ(OpenDevice(u"\\\\.\\Scsi0:"), os::kInvalidHandle);
  EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
}

TEST_F(LinkTest, FindAdapterPassesOverEveryPortThatIsNotTheAdapter) {
  // A RaidPort name with nothing behind it, another miniport that fails Ping, adapters of
  // another generation (551, 681), and a lower-case name and a foreign target in front of
  // devices that would answer like the adapter.
  root_.Link("Scsi0:", "\\Device\\RaidPort0");
  root_.Link("Scsi1:", "\\Device\\RaidPort1");
  FakeDevice otherMiniport("\\Device\\RaidPort1", RefusingHandler());
  root_.Link("Scsi2:", "\\Device\\Scsi\\nimbrova2");
  FakeDevice otherGeneration("\\Device\\Scsi\\nimbrova2", AdapterHandler(680, 551));
  root_.Link("Scsi8:", "\\Device\\RaidPort8");
  FakeDevice otherMountSize("\\Device\\RaidPort8", AdapterHandler(681, 552));
  root_.Link("scsi3:", "\\Device\\Scsi\\nimbrova3");
  FakeDevice lowerCase("\\Device\\Scsi\\nimbrova3", AdapterHandler(680, 552));
  root_.Link("Scsi4:", "\\Device\\Harddisk4");
  FakeDevice foreignTarget("\\Device\\Harddisk4", AdapterHandler(680, 552));

  EXPECT_EQ(FindAdapter(), os::kInvalidHandle);
  EXPECT_EQ(GetAdapterNumberCache(), -1);
  EXPECT_FALSE(lowerCase.Contacted());
  EXPECT_FALSE(foreignTarget.Contacted());
  EXPECT_EQ(otherMiniport.requests().size(), 1u);    // Ping only
  EXPECT_EQ(otherGeneration.requests().size(), 2u);  // Ping, GetRecordSizes
  EXPECT_EQ(otherMountSize.requests().size(), 2u);

  // The search goes on past all of them to the adapter.
  root_.Link("Scsi5:", "\\Device\\Scsi\\nimbrova5");
  FakeDevice adapter("\\Device\\Scsi\\nimbrova5", AdapterHandler(680, 552));
  const os::Handle handle = FindAdapter();
  ASSERT_NE(handle, os::kInvalidHandle);
  EXPECT_EQ(GetAdapterNumberCache(), 5);
  os::CloseHandle(handle);
}

TEST_F(LinkTest, FindAdapterSearchesADeviceListLargerThanOneBlock) {
  // 3000 names of 30 units and their NULs: 93000 units, so the list grows once.
  for (int i = 0; i < 3000; ++i) {
    std::string name = "GLOBALROOT-PADDING-NAME-" + std::to_string(100000 + i);
    root_.Link(name, "\\Device\\Null");
  }
  root_.Link("Scsi7:", "\\Device\\Scsi\\nimbrova7");
  FakeDevice adapter("\\Device\\Scsi\\nimbrova7", AdapterHandler(680, 552));

  char16_t* names = ListDosDeviceNames();
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(CountNames(names), 3001u);
  os::HeapFree(names);

  const os::Handle handle = FindAdapter();
  ASSERT_NE(handle, os::kInvalidHandle);
  EXPECT_EQ(GetAdapterNumberCache(), 7);
  os::CloseHandle(handle);
}

TEST_F(LinkTest, SecondFindAdapterOpensTheCachedPortWithoutListingNames) {
  root_.Link("Scsi5:", "\\Device\\Scsi\\nimbrova5");
  FakeDevice adapter("\\Device\\Scsi\\nimbrova5", AdapterHandler(680, 552));
  os::Handle handle = FindAdapter();
  ASSERT_NE(handle, os::kInvalidHandle);
  os::CloseHandle(handle);

  // A list of names would now skip the port ("SCSI" is not "Scsi"); opening
  // \\.\Scsi5: still reaches it, since device names are looked up without case.
  root_.Rename("Scsi5:", "SCSI5:");
  handle = FindAdapter();
  ASSERT_NE(handle, os::kInvalidHandle);
  os::CloseHandle(handle);
  EXPECT_EQ(GetAdapterNumberCache(), 5);

  // A stale cache falls back to the list, which finds nothing here.
  SetAdapterNumberCache(6);
  EXPECT_EQ(FindAdapter(), os::kInvalidHandle);
  EXPECT_EQ(GetAdapterNumberCache(), -1);
}

TEST_F(LinkTest, UnmountAllDrivesFindsTheAdapterItself) {
  root_.Link("Scsi0:", "\\Device\\Scsi\\nimbrova0");
  FakeDevice adapter("\\Device\\Scsi\\nimbrova0", AdapterHandler(680, 552));
  UnmountAllDrives(os::kInvalidHandle);
  const auto received = adapter.requests();
  ASSERT_EQ(received.size(), 3u);  // Ping, GetRecordSizes, UnmountAll
  EXPECT_EQ(received[2].second.size(), 16u);
  EXPECT_EQ(LoadLE32(received[2].second.data() + 4), kFunctionUnmountAll);
}

}  // namespace
}  // namespace nimbrova
