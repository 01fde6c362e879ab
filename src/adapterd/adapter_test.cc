/*
 * Drives Adapter through HandleAdapterRequest and HandleDriveRequest with byte requests built by
 * Request. It uses a FakeHost that records drive-count changes and log lines and can keep mount
 * jobs instead of taking them. Mounts pass the descriptor of a temporary file as the imageFile
 * handle, which DescriptorSource duplicates, so the request's processId must match the host's
 * senderProcessId. The fixture's adapter has port 3 and two drives. A parameterised table covers
 * single functions, and the tests after it cover headers, versions, mounts, reads, deferral, drive
 * configuration, disc info and the drive device.
 */
#include "adapterd/adapter.h"

#include "adapterd/mount_description.h"
#include "common/bytes.h"
#include "platform/device.h"
#include "platform/system.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace nimbrova::adapterd {
namespace {

// Handles are descriptors of this process; there are no blocks.
class DescriptorSource : public MountSource {
 public:
  // There are no blocks, so any field that points to a client block cannot be read; these mounts
  // use only imageFile.
  bool ReadBlock(std::uint64_t, void*, std::size_t) override { return false; }
  // The handle is a descriptor number of this process, duplicated so that the adapter's copy does
  // not depend on the test's FILE.
  int TakeFile(std::uint64_t handle) override { return ::dup(static_cast<int>(handle)); }
  std::string LastFailure() const override { return "no blocks"; }
};

class FakeHost : public AdapterHost {
 public:
  // The reason given here is what RefuseMount logs, and one test checks the exact line.
  std::unique_ptr<MountSource> OpenMountSource(std::uint32_t processId, std::string* why) override {
    if (processId != senderProcessId) {
      *why = "not the sender";
      return nullptr;
    }
    return std::make_unique<DescriptorSource>();
  }
  void DriveCountChanged(std::uint32_t oldCount, std::uint32_t newCount) override {
    changes.push_back({oldCount, newCount});
  }
  void Log(const std::string& line) override { log.push_back(line); }
  // Takes the mounts at once, or keeps them for the test to take when deferMounts is set.
  Answer StartMount(Adapter& adapter, std::unique_ptr<MountJob> job) override {
    // Without deferral, the base StartMount takes and finishes the job at once.
    if (!deferMounts) return AdapterHost::StartMount(adapter, std::move(job));
    // Kept jobs are taken and finished by the test itself, which lets it change the drives in
    // between.
    deferred.push_back(std::move(job));
    Answer answer;
    answer.deferred = true;
    return answer;
  }

  bool deferMounts = false;
  std::vector<std::unique_ptr<MountJob>> deferred;
  std::uint32_t senderProcessId = 1234;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;
  std::vector<std::string> log;
};

// The header as written here is magic at 0, function at 4, payloadLength at 8 and parameter at 12,
// so the header is 16 bytes. For example, Request(kFunctionPing, 20) gives payloadLength 4.
std::vector<std::uint8_t> Request(std::uint32_t function, std::uint32_t length, std::uint32_t parameter = 0) {
  std::vector<std::uint8_t> request(length, 0);
  StoreLE32(request.data(), kControlMagic);
  StoreLE32(request.data() + 4, function);
  StoreLE32(request.data() + 8, length - 16);
  StoreLE32(request.data() + 12, parameter);
  return request;
}

// Reads the parameter field at offset 12 of the answer.
std::uint32_t Parameter(const Answer& answer) { return LoadLE32(answer.data.data() + 12); }

class AdapterTest : public ::testing::Test {
 protected:
  Answer Send(const std::vector<std::uint8_t>& request) {
    // The output length equals the request size, the least room CheckHeader accepts.
    return adapter_.HandleAdapterRequest(kControlIoctl, request, static_cast<std::uint32_t>(request.size()));
  }

  // Mounts a plain image of two 2048-byte sectors on a drive (with raw set, a CD image of
  // four 2352-byte sectors).
  Answer MountPlain(std::uint32_t driveIndex, std::uint32_t processId = 1234, bool raw = false) {
    image_ = std::tmpfile();
    // A raw image is 4 × 2352 = 9408 bytes, and a plain image is 4096 bytes, two 2048-byte
    // sectors.
    const std::vector<std::uint8_t> data(raw ? 4 * 2352 : 4096, 0);
    std::fwrite(data.data(), 1, data.size(), image_);
    std::fflush(image_);
    std::vector<std::uint8_t> request = Request(kFunctionMount, kMountLength, driveIndex);
    std::uint8_t* info = request.data() + 16;
    const char16_t path[] = u"/x.iso";
    // The path is stored without a terminator and relies on the zero-filled request.
    for (std::size_t i = 0; path[i] != 0; ++i) StoreLE16(info + 2 * i, path[i]);
    StoreLE32(info + offsetof(MountInfo, processId), processId);
    StoreLE64(info + offsetof(MountInfo, imageFile), static_cast<std::uint64_t>(::fileno(image_)));
    info[offsetof(MountInfo, mediaType)] = raw ? kMediaTypeCd : kMediaTypeDvd;
    info[offsetof(MountInfo, imageKind)] = kImageKindSingleFile;
    info[offsetof(MountInfo, sessionCount)] = 1;
    StoreLE16(info + offsetof(MountInfo, sectorSize), raw ? 2352 : 2048);
    StoreLE32(info + offsetof(MountInfo, sectorCount), raw ? 4 : 2);
    return Send(request);
  }

  // A READ CD or READ(10) of drive 0 with room for the sectors and their sub-channel.
  Answer ReadSectors(std::uint32_t function, std::uint32_t lba, std::uint32_t count, std::uint8_t flags) {
    std::vector<std::uint8_t> request = Request(function, sizeof(DiscReadRequest), 0);
    std::uint8_t* read = request.data() + offsetof(DiscReadRequest, read);
    StoreLE32(read + offsetof(DiscRead, lba), lba);
    StoreLE32(read + offsetof(DiscRead, count), count);
    read[offsetof(DiscRead, flags)] = flags;
    // Room for count × 2448 bytes is the widest stride, a raw sector plus sub-channel, so the
    // count check never refuses these reads.
    return adapter_.HandleAdapterRequest(kControlIoctl, request,
                                         static_cast<std::uint32_t>(sizeof(DiscReadRequest) + count * 2448));
  }
  void TearDown() override {
    if (image_ != nullptr) std::fclose(image_);
    image_ = nullptr;
  }

  FakeHost host_;
  // Port 3 and two drives; several expected values below follow from these.
  Adapter adapter_{host_, 3, 2};
  std::FILE* image_ = nullptr;
};

struct FunctionCase {
  const char* name;
  std::uint32_t function;
  std::uint32_t length;
  std::uint32_t parameter;
  bool success;
  std::uint32_t error;
  std::uint32_t answeredParameter;
};

class AdapterFunctionTest : public AdapterTest, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(AdapterFunctionTest, AnswersAsTheProtocolSays) {
  const FunctionCase& c = GetParam();
  // On success the data length equals the request length, because the answer is the request
  // rewritten. For example, UnmountEmptyDrive echoes its parameter 1, and QueryShort, at 551
  // bytes, misses the exact length of 552.
  const Answer answer = Send(Request(c.function, c.length, c.parameter));
  EXPECT_EQ(answer.success, c.success);
  if (c.success) {
    ASSERT_EQ(answer.data.size(), c.length);
    EXPECT_EQ(Parameter(answer), c.answeredParameter);
  } else {
    EXPECT_EQ(answer.error, c.error);
  }
}

// The adapter has two empty drives.
const FunctionCase kFunctions[] = {
    {"Ping", kFunctionPing, 16, 0, true, 0, 0},
    {"PingTooLong", kFunctionPing, 20, 0, false, os::kErrorInvalidParameter, 0},
    {"DriveCount", kFunctionGetDriveCount, 16, 0, true, 0, 2},
    {"QueryEmptyDrive", kFunctionQueryDrive, 552, 1, false, os::kErrorNotReady, 0},
    {"QueryMissingDrive", kFunctionQueryDrive, 552, 2, false, os::kErrorInvalidParameter, 0},
    {"QueryShort", kFunctionQueryDrive, 551, 0, false, os::kErrorInvalidParameter, 0},
    {"UnmountEmptyDrive", kFunctionUnmount, 16, 1, true, 0, 1},
    {"UnmountMissingDrive", kFunctionUnmount, 16, 9, false, os::kErrorInvalidParameter, 0},
    {"MountMissingDrive", kFunctionMount, 680, 2, false, os::kErrorInvalidParameter, 0},
    {"UnmountAll", kFunctionUnmountAll, 16, 0, true, 0, 0},
    {"FreeDrive", kFunctionGetFreeDrive, 16, 0, true, 0, 0},
    {"DriverVersion", kFunctionGetDriverVersion, 20, 0, true, 0, 1},
    {"FunctionSeven", 7, 16, 0, false, os::kErrorInvalidFunction, 0},
    {"FunctionEleven", 11, 16, 0, false, os::kErrorInvalidFunction, 0},
    {"DiscInfoOfEmptyDrive", kFunctionGetDiscInfo, 1024, 0, false, os::kErrorNotReady, 0},
};

// Each instance is named after its case's name.
INSTANTIATE_TEST_SUITE_P(Functions, AdapterFunctionTest, ::testing::ValuesIn(kFunctions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, RefusesMalformedHeaders) {
  std::vector<std::uint8_t> request = Request(kFunctionPing, 16);
  // Only the magic is wrong here.
  StoreLE32(request.data(), 0xABCD9528u);
  EXPECT_EQ(Send(request).error, os::kErrorInvalidParameter);
  request = Request(kFunctionPing, 16);
  StoreLE32(request.data() + 8, 4);  // payloadLength does not match the buffer
  EXPECT_EQ(Send(request).error, os::kErrorInvalidParameter);
  // Fifteen bytes is shorter than a header.
  EXPECT_FALSE(adapter_.HandleAdapterRequest(kControlIoctl, std::vector<std::uint8_t>(15), 15).success);
  // Any control code other than kControlIoctl is an invalid function.
  EXPECT_EQ(adapter_.HandleAdapterRequest(0x41018, Request(kFunctionPing, 16), 16).error,
            os::kErrorInvalidFunction);
  // The answer must fit where the request came from.
  EXPECT_FALSE(adapter_.HandleAdapterRequest(kControlIoctl, Request(kFunctionPing, 16), 8).success);
}

TEST_F(AdapterTest, AnswersRecordSizesAndVersion) {
  // Twenty-four bytes is the header plus the two 32-bit sizes; 680 and 552 are also the Mount and
  // QueryDrive request lengths in the table.
  const Answer sizes = Send(Request(kFunctionGetRecordSizes, 24));
  ASSERT_TRUE(sizes.success);
  EXPECT_EQ(LoadLE32(sizes.data.data() + 16), 680u);
  EXPECT_EQ(LoadLE32(sizes.data.data() + 20), 552u);
  const Answer version = Send(Request(kFunctionGetDriverVersion, 20));
  ASSERT_TRUE(version.success);
  // The current version uses the 16-bit form: a non-zero parameter and 2220 at offset 18.
  EXPECT_NE(Parameter(version), 0u);
  EXPECT_EQ(LoadLE16(version.data.data() + 18), 2220u);
}

// Standing in for an older driver (--report-version): a multiple of 100 in the older
// form (parameter 0, major and minor byte), any other number in the 16-bit form.
TEST_F(AdapterTest, ReportsAnOlderVersion) {
  struct Case {
    std::uint16_t version;
    std::uint32_t parameter;
    std::uint8_t byte18;
    std::uint8_t byte19;
  };
  // The 2219 case is not a multiple of 100, so it is stored as 16 bits: 0x08AB, with bytes 0xAB
  // then 0x08.
  for (const Case& c : {Case{2100, 0, 2, 1}, Case{1900, 0, 1, 9}, Case{2219, 1, 0xAB, 0x08}}) {
    adapter_.SetReportedVersion(c.version);
    const Answer answer = Send(Request(kFunctionGetDriverVersion, 20));
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(Parameter(answer), c.parameter) << c.version;
    EXPECT_EQ(answer.data[18], c.byte18) << c.version;
    EXPECT_EQ(answer.data[19], c.byte19) << c.version;
  }
}

TEST_F(AdapterTest, MountsQueriesAndUnmounts) {
  ASSERT_TRUE(MountPlain(1).success);
  const Answer query = Send(Request(kFunctionQueryDrive, 552, 1));
  ASSERT_TRUE(query.success);
  EXPECT_NE(query.data[16 + kDriveInfoStatusLoaded], 0);
  // The path starts at offset 32, and "/x.iso" is six units, so unit 5 is 'o' and unit 6 is the
  // terminator.
  EXPECT_EQ(LoadLE16(query.data.data() + 32), u'/');
  EXPECT_EQ(LoadLE16(query.data.data() + 32 + 2 * 5), u'o');
  EXPECT_EQ(LoadLE16(query.data.data() + 32 + 2 * 6), 0u);
  // Drive 0 is still empty, so it is the free one.
  EXPECT_EQ(Parameter(Send(Request(kFunctionGetFreeDrive, 16))), 0u);

  ASSERT_TRUE(MountPlain(0).success);
  // With both drives full, the answer is kMaxDrives.
  EXPECT_EQ(Parameter(Send(Request(kFunctionGetFreeDrive, 16))), 9u);  // none free

  ASSERT_TRUE(Send(Request(kFunctionUnmount, 16, 0)).success);
  EXPECT_EQ(adapter_.disc(0), nullptr);
  ASSERT_NE(adapter_.disc(1), nullptr);
  ASSERT_TRUE(Send(Request(kFunctionUnmountAll, 16)).success);
  EXPECT_EQ(adapter_.disc(1), nullptr);
}

// Sectors the image file holds as they are read are answered with a range of the file
// instead of a copy: READ(10) of a plain image, READ CD of a raw one; READ CD with
// sub-channel, which the file does not hold, is copied.
TEST_F(AdapterTest, SectorsStoredAsReadAreAnsweredFromTheFile) {
  const struct {
    const char* what;
    bool raw;
    std::uint32_t function;
    std::uint32_t lba;
    std::uint32_t count;
    std::uint8_t flags;
    std::uint64_t offset;  // of the range; length 0: no range, the sectors copied
    std::uint64_t length;
  } cases[] = {
      {"READ(10) of a plain image", false, kFunctionReadUserData, 1, 1, 0, 2048, 2048},
      {"READ CD of a raw image", true, kFunctionReadCd, 1, 2, 0, 2352, 2 * 2352},
      {"READ CD with sub-channel", true, kFunctionReadCd, 0, 2, kDiscReadSubchannel, 0, 0},
  };
  // TearDown closes the previous image, and each case mounts a fresh one on drive 0 in its place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    ASSERT_TRUE(MountPlain(0, 1234, c.raw).success);
    const Answer answer = ReadSectors(c.function, c.lba, c.count, c.flags);
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.file.fd != nullptr, c.length != 0);
    EXPECT_EQ(answer.file.offset, c.offset);
    EXPECT_EQ(answer.file.length, c.length);
    // A range answer reports the range length; a copied answer reports count × 2448 bytes, the raw
    // sector plus sub-channel.
    EXPECT_EQ(Parameter(answer), c.length != 0 ? c.length : c.count * 2448u);
    // A range answer carries only the request record, because the sectors follow from the file.
    EXPECT_EQ(answer.data.size(), sizeof(DiscReadRequest) + (c.length != 0 ? 0 : c.count * 2448u));
  }
}

TEST_F(AdapterTest, RefusesAMountThatNamesAnotherProcessAndKeepsTheDrive) {
  ASSERT_TRUE(MountPlain(0).success);
  // Process 999 is not the sender, so the host refuses to open a source.
  const Answer refused = MountPlain(0, 999);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, os::kErrorAccessDenied);
  EXPECT_NE(adapter_.disc(0), nullptr);
  ASSERT_FALSE(host_.log.empty());
  EXPECT_EQ(host_.log.back(), "mount on drive 0 refused: not the sender");
}

TEST_F(AdapterTest, ADeferredMountIsInstalledWhenFinishedUnlessItsDriveWasRemoved) {
  host_.deferMounts = true;
  const Answer first = MountPlain(0);
  EXPECT_TRUE(first.deferred);
  EXPECT_TRUE(first.data.empty());
  EXPECT_TRUE(MountPlain(1).deferred);
  ASSERT_EQ(host_.deferred.size(), 2u);
  EXPECT_EQ(adapter_.disc(0), nullptr);  // nothing changes before the job is finished

  // Shrinking to one drive before the jobs finish leaves the job for drive 1 without a drive.
  ASSERT_TRUE(adapter_.SetDriveCount(1));
  // Both jobs are taken, so the second refusal can only come from the drive check in FinishMount.
  for (const auto& job : host_.deferred) job->Take();
  const Answer kept = adapter_.FinishMount(*host_.deferred[0]);
  EXPECT_TRUE(kept.success);
  EXPECT_EQ(kept.data.size(), kMountLength);
  EXPECT_NE(adapter_.disc(0), nullptr);
  const Answer removed = adapter_.FinishMount(*host_.deferred[1]);
  EXPECT_FALSE(removed.success);
  EXPECT_EQ(removed.error, os::kErrorInvalidParameter);
  EXPECT_EQ(host_.log.back(), "mount on drive 1 refused: the drive was removed during the mount");
}

TEST_F(AdapterTest, DriveConfigurationChangesTheDriveCount) {
  std::vector<std::uint8_t> request = Request(kFunctionSetDriveConfiguration, 20);
  // Byte 16, the first payload byte, is the driveCount field.
  request[16] = 4;
  ASSERT_TRUE(Send(request).success);
  EXPECT_EQ(adapter_.driveCount(), 4u);
  ASSERT_TRUE(MountPlain(3).success);
  request[16] = 1;
  ASSERT_TRUE(Send(request).success);
  // Shrinking to one drive dropped the disc on drive 3.
  EXPECT_EQ(adapter_.disc(3), nullptr);
  request[16] = 10;
  // A count of 10 is above kMaxDrives, so it is refused; the count stays 1 and the host is not
  // told, as changes shows.
  EXPECT_FALSE(Send(request).success);
  EXPECT_EQ(adapter_.driveCount(), 1u);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> changes = {{2, 4}, {4, 1}};
  EXPECT_EQ(host_.changes, changes);

  request[16] = 0;
  // Zero drives is accepted.
  ASSERT_TRUE(Send(request).success);
  // No drives: drive 0 counts as free, since a mount on it makes it.
  EXPECT_EQ(Parameter(Send(Request(kFunctionGetFreeDrive, 16))), 0u);
}

TEST_F(AdapterTest, DiscInfoSaysHowMuchRoomItNeeds) {
  ASSERT_TRUE(MountPlain(0).success);
  // A 32-byte request leaves 16 bytes for the JSON, too few, so only the header comes back with
  // the needed length.
  const Answer small = Send(Request(kFunctionGetDiscInfo, 32, 0));
  ASSERT_FALSE(small.success);
  EXPECT_EQ(small.error, os::kErrorInsufficientBuffer);
  const std::uint32_t needed = Parameter(small);
  ASSERT_GT(needed, 16u);
  // The request gives exactly the room the previous answer asked for.
  const Answer info = Send(Request(kFunctionGetDiscInfo, 16 + needed, 0));
  ASSERT_TRUE(info.success);
  const std::string json(info.data.begin() + 16, info.data.end());
  EXPECT_EQ(json.substr(0, 34), "{\"drive\":0,\"imagePath\":\"/x.iso\",\"i");
}

TEST_F(AdapterTest, DrivesAnswerPingAndTheirScsiAddressOnly) {
  // No input is needed, and 8 is exactly the size of ScsiAddress.
  const Answer address = adapter_.HandleDriveRequest(1, os::kIoctlScsiGetAddress, {}, 8);
  ASSERT_TRUE(address.success);
  ASSERT_EQ(address.data.size(), 8u);
  EXPECT_EQ(LoadLE32(address.data.data()), 8u);
  EXPECT_EQ(address.data[4], 3);  // the port number
  EXPECT_EQ(address.data[6], 1);  // TargetId: the drive index
  EXPECT_TRUE(adapter_.HandleDriveRequest(0, kControlIoctl, Request(kFunctionPing, 16), 16).success);
  // A function the adapter device knows is refused on a drive device.
  EXPECT_EQ(adapter_.HandleDriveRequest(0, kControlIoctl, Request(kFunctionGetDriveCount, 16), 16).error,
            os::kErrorInvalidFunction);
  // Seven bytes cannot hold the address.
  EXPECT_FALSE(adapter_.HandleDriveRequest(0, os::kIoctlScsiGetAddress, {}, 7).success);
  // Drive 2 does not exist on this two-drive adapter.
  EXPECT_FALSE(adapter_.HandleDriveRequest(2, kControlIoctl, Request(kFunctionPing, 16), 16).success);
}

}  // namespace
}  // namespace nimbrova::adapterd
