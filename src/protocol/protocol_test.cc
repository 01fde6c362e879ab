#include "protocol/protocol.h"

#include "common/bytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace nimbrova {
namespace {

// The layouts are fixed by static_asserts in the header; these checks look at a request
// as bytes, the way the adapter receives it.
TEST(Protocol, MountRequestIsTheDocumentedBlock) {
  MountRequest request;
  std::memset(&request, 0, sizeof(request));
  EXPECT_EQ(sizeof(request), 680u);
  EXPECT_EQ(kMountLength, 680u);
  EXPECT_EQ(sizeof(request) - sizeof(ControlHeader), 664u);  // the payloadLength of a mount

  struct Field {
    const char* name;
    std::size_t offset;
    std::size_t expected;
  };
  const Field fields[] = {
      {"imagePath", offsetof(MountRequest, info.imagePath), 16},
      {"processId", offsetof(MountRequest, info.processId), 544},
      {"imageFile", offsetof(MountRequest, info.imageFile), 552},
      {"sectorSize", offsetof(MountRequest, info.sectorSize), 560},
      {"mediaType", offsetof(MountRequest, info.mediaType), 600},
      {"imageKind", offsetof(MountRequest, info.imageKind), 601},
      {"sectorCount", offsetof(MountRequest, info.sectorCount), 608},
      {"extentTable", offsetof(MountRequest, info.extentTable), 612},
      {"fullToc", offsetof(MountRequest, info.fullToc), 620},
      {"cdText", offsetof(MountRequest, info.cdText), 628},
      {"kindData", offsetof(MountRequest, info.kindData), 636},
  };
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
}

TEST(Protocol, FieldsLandLittleEndianAtTheirOffsets) {
  // Unaligned 64-bit fields written through the packed record must come out as the
  // little-endian bytes the adapter reads at the documented offsets.
  MountRequest request;
  std::memset(&request, 0, sizeof(request));
  request.header.magic = kControlMagic;
  request.header.function = kFunctionMount;
  request.header.payloadLength = sizeof(MountInfo);
  request.header.parameter = 2;
  request.info.sectorCount = 0x00012345u;
  request.info.extentTable = 0x1122334455667788ull;
  request.info.cdText = 0x0102030405060708ull;
  request.info.imagePath[259] = u'\x4142';

  std::uint8_t bytes[sizeof(MountRequest)];
  std::memcpy(bytes, &request, sizeof(request));
  EXPECT_EQ(LoadLE32(bytes + 0), 0xABCD9527u);
  EXPECT_EQ(LoadLE32(bytes + 4), 5u);
  EXPECT_EQ(LoadLE32(bytes + 8), 664u);
  EXPECT_EQ(LoadLE32(bytes + 12), 2u);
  EXPECT_EQ(LoadLE16(bytes + 16 + 2 * 259), 0x4142u);
  EXPECT_EQ(LoadLE32(bytes + 608), 0x00012345u);
  EXPECT_EQ(LoadLE64(bytes + 612), 0x1122334455667788ull);
  EXPECT_EQ(LoadLE64(bytes + 620), 0u);
  EXPECT_EQ(LoadLE64(bytes + 628), 0x0102030405060708ull);
}

TEST(Protocol, RecordSizes) {
  EXPECT_EQ(sizeof(ControlHeader), 16u);
  EXPECT_EQ(sizeof(DriveInfo), 552u);
  EXPECT_EQ(kQueryDriveLength, 552u);
  EXPECT_EQ(sizeof(Extent), 24u);
  EXPECT_EQ(sizeof(ChunkEntry), 12u);
  EXPECT_EQ(sizeof(SeekPoint), 8u);
  EXPECT_EQ(kControlIoctl, 0x43334u);
}

}  // namespace
}  // namespace nimbrova
