/*
 * Tests the drive queries against fake devices in a temporary system root, where links under
 * dosdevices name each drive or adapter and each FakeDevice answers the frames sent to its device
 * name through a handler. The first test checks which letters OpenDriveByLetter accepts and counts
 * the requests it sends. The second scripts an adapter by drive index to check QueryDriveImage on
 * a refused answer, a loaded one, one without the loaded flag and one whose path fills every unit.
 */
#include "adapter/drive_query.h"

#include "adapter/fake_device_test_util.h"
#include "adapter/link.h"
#include "protocol/protocol.h"
#include "common/bytes.h"
#include "platform/system.h"

#include <gtest/gtest.h>

namespace nimbrova {
namespace {

using testing::DriveHandler;
using testing::FakeDevice;
using testing::RefusingHandler;
using testing::ScopedRoot;

TEST(DriveQueryTest, OpenDriveByLetterTakesOnlyTheAdaptersCdRomDrives) {
  ScopedRoot root;
  root.Link("D:", "\\Device\\CdRom0");
  FakeDevice virtualDrive("\\Device\\CdRom0", DriveHandler(4));
  root.Link("E:", "\\Device\\CdRom9");  // a CD-ROM drive of another device
  FakeDevice otherDrive("\\Device\\CdRom9", RefusingHandler());
  root.Link("F:", "\\Device\\CdRom8");  // nothing answers there
  root.Link("G:", "\\Device\\HarddiskVolume2");
  FakeDevice disk("\\Device\\HarddiskVolume2", DriveHandler(5));

  std::int32_t index = -1;
  // D's device answers Ping and the SCSI address query with target 4, so the letter opens and
  // gives index 4 after two requests.
  const os::Handle volume = OpenDriveByLetter(u'D', &index);
  ASSERT_NE(volume, os::kInvalidHandle);
  EXPECT_EQ(index, 4);
  os::CloseHandle(volume);

  index = -1;
  EXPECT_EQ(OpenDriveByLetter(u'E', &index), os::kInvalidHandle);
  EXPECT_EQ(otherDrive.requests().size(), 1u);  // Ping, and no SCSI address query
  // F links to a name no FakeDevice listens on, so opening the volume itself fails.
  EXPECT_EQ(OpenDriveByLetter(u'F', &index), os::kInvalidHandle);
  // A hard disk is refused on its type, although its device would answer.
  EXPECT_EQ(OpenDriveByLetter(u'G', &index), os::kInvalidHandle);
  EXPECT_FALSE(disk.Contacted());
  // Lower case fails the range check and H has no link; no failing call wrote the index, so it is
  // still -1.
  EXPECT_EQ(OpenDriveByLetter(u'd', &index), os::kInvalidHandle);
  EXPECT_EQ(OpenDriveByLetter(u'H', &index), os::kInvalidHandle);
  EXPECT_EQ(index, -1);

  // Without the index wanted, no SCSI address is asked for.
  const os::Handle again = OpenDriveByLetter(u'D', nullptr);
  ASSERT_NE(again, os::kInvalidHandle);
  os::CloseHandle(again);
  // Two requests from the first D call (Ping, SCSI address) and one from this call (Ping alone)
  // make 3.
  EXPECT_EQ(virtualDrive.requests().size(), 3u);
}

TEST(DriveQueryTest, QueryDriveImageGivesThePathOnlyForALoadedDrive) {
  ScopedRoot root;
  root.Link("Scsi0:", "\\Device\\Scsi\\nimbrova0");
  // Drive 0 is empty (refused), drive 1 holds /x.iso, drive 2 answers without the flag,
  // drive 3 fills all 260 units of the path without a NUL.
  FakeDevice adapter("\\Device\\Scsi\\nimbrova0",
                     [](std::uint32_t, const std::vector<std::uint8_t>& input, std::uint32_t,
                        std::vector<std::uint8_t>* output, std::uint32_t* error) {
                       // Bytes 12 to 15 of the request hold the parameter, which QueryDriveImage
                       // fills with the drive index.
                       const std::uint32_t drive = LoadLE32(input.data() + 12);
                       if (drive == 0) {
                         *error = os::kErrorNotReady;
                         return false;
                       }
                       *output = input;
                       // The answer starts as the echoed request; the path is then written from
                       // byte 32 and the loaded flag at byte 18, the places QueryDriveImage reads
                       // them from.
                       const char16_t path[] = u"/x.iso";
                       for (std::size_t i = 0; path[i] != 0; ++i) StoreLE16(output->data() + 32 + 2 * i, path[i]);
                       if (drive == 3) {
                         for (std::size_t i = 0; i < kImagePathUnits; ++i) StoreLE16(output->data() + 32 + 2 * i, u'a');
                       }
                       (*output)[18] = drive == 2 ? 0 : 1;
                       return true;
                     });
  const os::Handle handle = OpenDevice(u"\\\\.\\Scsi0:");
  ASSERT_NE(handle, os::kInvalidHandle);
  char16_t path[kImagePathUnits];
  // Filled with 'x' so the check below proves a refusal empties the buffer rather than leaving old
  // text.
  std::fill(std::begin(path), std::end(path), u'x');
  EXPECT_FALSE(QueryDriveImage(handle, 0, path));
  EXPECT_EQ(path[0], u'\0');
  EXPECT_TRUE(QueryDriveImage(handle, 1, path));
  EXPECT_EQ(std::u16string(path), u"/x.iso");
  EXPECT_FALSE(QueryDriveImage(handle, 2, path));
  EXPECT_EQ(path[0], u'\0');
  // The buffer stays a string: the path is cut to 259 units.
  char16_t guarded[kImagePathUnits + 1];
  // One spare unit past the 260 shows that nothing is written beyond the buffer QueryDriveImage is
  // given.
  guarded[kImagePathUnits] = u'z';
  EXPECT_TRUE(QueryDriveImage(handle, 3, guarded));
  EXPECT_EQ(std::u16string(guarded), std::u16string(kImagePathUnits - 1, u'a'));
  EXPECT_EQ(guarded[kImagePathUnits], u'z');
  const auto received = adapter.requests();
  // Every query reaches the device, the refused one too, so drives 0 to 3 give 4 requests and
  // entry 1 is the whole 552-byte query for drive 1.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[1].second.size(), 552u);
  EXPECT_EQ(LoadLE32(received[1].second.data() + 4), kFunctionQueryDrive);
  EXPECT_EQ(LoadLE32(received[1].second.data() + 12), 1u);
  os::CloseHandle(handle);
}

}  // namespace
}  // namespace nimbrova
