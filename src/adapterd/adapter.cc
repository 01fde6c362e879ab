/*
 * Answers the adapter's control requests from raw byte buffers. CheckHeader validates each
 * request, the function code selects the handler, and most answers start as a copy of the request
 * with fields overwritten in place. The drives are a vector of shared discs, where null means
 * empty; SetDriveCount resizes it and FinishMount fills a slot. A Mount goes through the host:
 * Mount opens a source for the client process, the host runs MountJob::Take through StartMount,
 * and FinishMount installs the disc only if the job was accepted and its drive still exists. Disc
 * reads answer with copied sectors and sense bytes, or, for sectors stored as read, with a
 * duplicated descriptor and a file range.
 */
#include "adapterd/adapter.h"

#include "protocol/protocol.h"
#include "adapterd/disc_info.h"
#include "adapterd/held_file.h"
#include "adapterd/mount_description.h"
#include "common/bytes.h"
#include "common/ecma130.h"
#include "common/strings.h"
#include "platform/device.h"
#include "platform/system.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace nimbrova::adapterd {

namespace {

// The same field serves both ways: it carries the drive index in most requests, and answers write
// counts, lengths and free drives back into it.
constexpr std::size_t kParameterOffset = offsetof(ControlHeader, parameter);

// A failure carries no data, and success stays false.
Answer Fail(std::uint32_t error) {
  Answer answer;
  answer.error = error;
  return answer;
}

// Success with the request buffer as the answer (METHOD_BUFFERED: the same buffer).
Answer Succeed(std::span<const std::uint8_t> request) {
  Answer answer;
  answer.success = true;
  answer.data.assign(request.begin(), request.end());
  return answer;
}

// Checks the header of a control request; the function code when it is well formed.
bool CheckHeader(std::uint32_t controlCode, std::span<const std::uint8_t> in,
                 std::uint32_t outLength, std::uint32_t* function, std::uint32_t* error) {
  // Any other control code is refused before a single byte of the request is read.
  if (controlCode != kControlIoctl) {
    *error = os::kErrorInvalidFunction;
    return false;
  }
  // The answer is the request rewritten, so the output length must hold at least the whole
  // request, and payloadLength must count exactly the bytes after the header. For example, a
  // 20-byte Ping needs payloadLength 4 and an output length of 20 or more.
  if (in.size() < sizeof(ControlHeader) || outLength < in.size() ||
      LoadLE32(in.data() + offsetof(ControlHeader, magic)) != kControlMagic ||
      LoadLE32(in.data() + offsetof(ControlHeader, payloadLength)) != in.size() - sizeof(ControlHeader)) {
    *error = os::kErrorInvalidParameter;
    return false;
  }
  *function = LoadLE32(in.data() + offsetof(ControlHeader, function));
  return true;
}

}  // namespace

Adapter::Adapter(AdapterHost& host, std::uint32_t portNumber, std::uint32_t driveCount)
    : host_(host), portNumber_(portNumber) {
  // An oversized count is quietly clamped here, while SetDriveCount refuses one.
  drives_.resize(driveCount > kMaxDrives ? kMaxDrives : driveCount);
}

const Disc* Adapter::disc(std::uint32_t driveIndex) const {
  // An index past the end answers null, just like an empty drive, so callers cannot tell the two
  // apart.
  return driveIndex < drives_.size() ? drives_[driveIndex].get() : nullptr;
}

// The returned pointer shares ownership, so an unmount or a shrink of the drives does not free a
// disc that is still held here.
std::shared_ptr<const Disc> Adapter::sharedDisc(std::uint32_t driveIndex) const {
  return driveIndex < drives_.size() ? drives_[driveIndex] : nullptr;
}

// A count above kMaxDrives is refused and leaves the drives unchanged; an unchanged count succeeds
// without notifying the host.
bool Adapter::SetDriveCount(std::uint32_t count) {
  if (count > kMaxDrives) return false;
  const std::uint32_t old = driveCount();
  if (count == old) return true;
  // Removed drives lose their images.
  drives_.resize(count);
  // The host hears the old and new count before DiscsChanged, because the drives it must add or
  // remove follow from these two numbers.
  host_.DriveCountChanged(old, count);
  host_.DiscsChanged();
  return true;
}

Answer Adapter::HandleAdapterRequest(std::uint32_t controlCode, std::span<const std::uint8_t> in,
                                     std::uint32_t outLength) {
  std::uint32_t function = 0, error = 0;
  if (!CheckHeader(controlCode, in, outLength, &function, &error)) return Fail(error);
  // This is read for every function; the functions that name a drive use it as the drive index.
  const std::uint32_t parameter = LoadLE32(in.data() + kParameterOffset);

  // DiscInfo and the three reads have no fixed length, so they run before the exact-length check
  // and do their own checks.
  if (function == kFunctionGetDiscInfo) return DiscInfo(in, parameter);
  if (function == kFunctionReadToc || function == kFunctionReadCd || function == kFunctionReadUserData) {
    return ReadDisc(function, in, outLength, parameter);
  }
  // Zero means no fixed length is known for the function, and the request is refused as an invalid
  // function.
  const std::uint32_t expected = ControlRequestLength(function);
  if (expected == 0) return Fail(os::kErrorInvalidFunction);
  if (in.size() != expected) return Fail(os::kErrorInvalidParameter);
  // Only these three functions take a drive in the parameter, and bounding it here lets the switch
  // index drives_ directly.
  const bool namesDrive = function == kFunctionQueryDrive || function == kFunctionMount ||
                          function == kFunctionUnmount;
  if (namesDrive && parameter >= driveCount()) return Fail(os::kErrorInvalidParameter);

  // From here on, each case writes its fields into this copy of the request.
  Answer answer = Succeed(in);
  std::uint8_t* out = answer.data.data();
  switch (function) {
    case kFunctionPing:
      break;
    case kFunctionSetDriveConfiguration:
      // The drive count is a single byte of the configuration, so at most 255 reaches
      // SetDriveCount; a refusal there becomes an invalid parameter.
      if (!SetDriveCount(out[sizeof(ControlHeader) + offsetof(DriveConfiguration, driveCount)])) {
        return Fail(os::kErrorInvalidParameter);
      }
      break;
    case kFunctionGetDriveCount:
      StoreLE32(out + kParameterOffset, driveCount());
      break;
    case kFunctionQueryDrive: {
      // A drive that exists but holds nothing is not ready; a drive that does not exist was
      // already refused above.
      const Disc* held = drives_[parameter].get();
      if (held == nullptr) return Fail(os::kErrorNotReady);
      // Clearing the payload leaves every status byte not set below at zero, and it terminates the
      // path.
      std::memset(out + sizeof(ControlHeader), 0, kQueryDriveLength - sizeof(ControlHeader));
      std::uint8_t* status = out + offsetof(DriveInfo, status);
      status[0] = 1;  // the drive exists
      status[kDriveInfoStatusLoaded] = 1;
      status[3] = held->description().imageKind;
      status[4] = held->description().mediaType;
      const std::u16string& path = held->description().imagePath;
      // At most kImagePathUnits - 1 units are copied, so the last unit stays zero from the memset
      // and a longer path is cut.
      for (std::size_t i = 0; i < path.size() && i < kImagePathUnits - 1; ++i) {
        StoreLE16(out + offsetof(DriveInfo, imagePath) + 2 * i, path[i]);
      }
      break;
    }
    case kFunctionGetRecordSizes:
      // These are the sizes of the records this build uses; the tests expect 680 and 552.
      StoreLE32(out + sizeof(ControlHeader) + offsetof(RecordSizes, mountRequestSize), sizeof(MountRequest));
      StoreLE32(out + sizeof(ControlHeader) + offsetof(RecordSizes, driveInfoSize), sizeof(DriveInfo));
      break;
    case kFunctionMount:
      // Mount builds its own answer, which may be a refusal or a deferred answer.
      return Mount(in, parameter);
    case kFunctionUnmount:
      // Unmounting an empty drive also succeeds and still notifies the host.
      drives_[parameter].reset();
      host_.DiscsChanged();
      break;
    case kFunctionUnmountAll:
      // The drive count stays the same; only the discs go.
      for (std::shared_ptr<const Disc>& drive : drives_) drive.reset();
      host_.DiscsChanged();
      break;
    case kFunctionGetFreeDrive: {
      // With no drives at all, drive 0 is free: a mount on it creates it.
      std::uint32_t free = drives_.empty() ? 0 : kMaxDrives;
      // The first empty drive wins. If every drive is full, kMaxDrives remains, and since there
      // are never more than kMaxDrives drives, that value is never a valid index.
      for (std::uint32_t i = 0; i < driveCount(); ++i) {
        if (drives_[i] == nullptr) {
          free = i;
          break;
        }
      }
      StoreLE32(out + kParameterOffset, free);
      break;
    }
    case kFunctionGetDriverVersion: {
      std::uint8_t* payload = out + sizeof(ControlHeader);
      // The reserved field is zeroed in both forms.
      StoreLE16(payload + offsetof(DriverVersion, reserved), 0);
      // The older form applies only to a version other than the current one that is a multiple of
      // 100. For example, 2100 gives 2100/1000 = 2 and 2100/100%10 = 1, and 1900 gives 1 and 9.
      if (reportedVersion_ != kDriverVersion && reportedVersion_ % 100 == 0 && reportedVersion_ / 1000 <= 255) {
        // The older form: parameter 0, then the major and the minor version byte.
        StoreLE32(out + kParameterOffset, 0);
        payload[offsetof(DriverVersion, version)] = static_cast<std::uint8_t>(reportedVersion_ / 1000);
        payload[offsetof(DriverVersion, version) + 1] = static_cast<std::uint8_t>(reportedVersion_ / 100 % 10);
      } else {
        // The 16-bit form: a non-zero parameter says the version number is at offset 18.
        StoreLE32(out + kParameterOffset, 1);
        // For example, 2219 is stored as bytes 0xAB, 0x08.
        StoreLE16(payload + offsetof(DriverVersion, version), reportedVersion_);
      }
      break;
    }
    default:
      // This handles function codes that have a fixed length but no case here.
      return Fail(os::kErrorInvalidFunction);
  }
  return answer;
}

// The request bytes are copied so that the job outlives the caller's buffer, and the job takes
// ownership of the source.
MountJob::MountJob(std::uint32_t driveIndex, std::span<const std::uint8_t> request,
                   std::unique_ptr<MountSource> source)
    : driveIndex_(driveIndex), request_(request.begin(), request.end()), source_(std::move(source)) {}

MountJob::~MountJob() = default;

void MountJob::Take() {
  const std::uint8_t* info = request_.data() + offsetof(MountRequest, info);
  // The mount info area of the copied request is read through the source; on refusal, why_ says
  // why.
  taken_ = TakeMountDescription(info, *source_, &description_, &why_);
  source_.reset();  // the client's process is not needed any more
}

// The default runs the whole mount on the calling thread, and the job is destroyed when this
// returns.
Answer AdapterHost::StartMount(Adapter& adapter, std::unique_ptr<MountJob> job) {
  job->Take();
  return adapter.FinishMount(*job);
}

Answer Adapter::Mount(std::span<const std::uint8_t> request, std::uint32_t driveIndex) {
  const std::uint8_t* info = request.data() + offsetof(MountRequest, info);
  // The process id comes from the client's own MountInfo, and the host decides whether it may be
  // used; the test host accepts only the sender.
  const std::uint32_t processId = LoadLE32(info + offsetof(MountInfo, processId));
  std::string why;
  std::unique_ptr<MountSource> source = host_.OpenMountSource(processId, &why);
  // A refused mount leaves whatever the drive already holds.
  if (source == nullptr) return RefuseMount(driveIndex, os::kErrorAccessDenied, why);
  // A host that overrides StartMount can return a deferred answer here.
  return host_.StartMount(*this, std::make_unique<MountJob>(driveIndex, request, std::move(source)));
}

Answer Adapter::FinishMount(MountJob& job) {
  const std::uint32_t driveIndex = job.driveIndex_;
  // A description that was not accepted is refused with its reason in the log.
  if (!job.taken_) return RefuseMount(driveIndex, os::kErrorInvalidParameter, job.why_);
  // The drive count may have changed while the description was being taken.
  if (driveIndex >= driveCount()) {
    return RefuseMount(driveIndex, os::kErrorInvalidParameter, "the drive was removed during the mount");
  }
  host_.Log("drive " + std::to_string(driveIndex) + " mounted " + Utf16ToUtf8(job.description_.imagePath));
  // A drive that holds an image gets the new one in its place.
  drives_[driveIndex] = std::make_shared<const Disc>(std::move(job.description_));
  // The description has been moved out, so clearing the flag makes a second FinishMount on the
  // same job refuse instead of installing an empty description.
  job.taken_ = false;
  host_.DiscsChanged();
  // On success the answer is the whole original Mount request, kMountLength bytes.
  return Succeed(job.request_);
}

Answer Adapter::RefuseMount(std::uint32_t driveIndex, std::uint32_t error, const std::string& why) {
  host_.Log("mount on drive " + std::to_string(driveIndex) + " refused: " + why);
  return Fail(error);
}

// The space for the JSON is the request's own payload, not outLength. CheckHeader already ensured
// the request is at least a header, so room cannot underflow.
Answer Adapter::DiscInfo(std::span<const std::uint8_t> request, std::uint32_t driveIndex) {
  if (driveIndex >= driveCount()) return Fail(os::kErrorInvalidParameter);
  const Disc* held = drives_[driveIndex].get();
  if (held == nullptr) return Fail(os::kErrorNotReady);
  const std::string json = DiscInfoJson(*held, driveIndex);
  const std::size_t room = request.size() - sizeof(ControlHeader);
  Answer answer = Succeed(request);
  // The length is written before the check, so a short answer still tells the caller how much room
  // it needs. For example, a 32-byte request leaves 16 bytes, and a longer JSON is answered with
  // the header alone.
  StoreLE32(answer.data.data() + kParameterOffset, static_cast<std::uint32_t>(json.size()));
  if (json.size() > room) {
    // The header alone, with the length the caller needs.
    answer.success = false;
    answer.error = os::kErrorInsufficientBuffer;
    answer.data.resize(sizeof(ControlHeader));
    return answer;
  }
  std::memcpy(answer.data.data() + sizeof(ControlHeader), json.data(), json.size());
  return answer;
}

namespace {

// READ(10), or READ CD without sub-channel (raw), of sectors the image stores as they are
// read: a range of the held file the service sends without copying it.
bool SendFromFile(const Disc& disc, bool raw, std::uint32_t lba, std::uint32_t count, FileRange* range) {
  // RawInFile or UserDataInFile gives where the sectors lie in the image. When HeldFileOf yields
  // no file, this returns false and the caller copies the sectors instead.
  std::uint64_t offset = 0;
  const HeldFile* held =
      HeldFileOf(raw ? disc.RawInFile(lba, count, &offset) : disc.UserDataInFile(lba, count, &offset));
  if (held == nullptr) return false;
  // The duplicate with close-on-exec belongs to the answer alone, and the deleter below closes it
  // when the last copy of the range is gone.
  const int fd = ::fcntl(held->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  range->fd = std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
  range->offset = offset;
  // For example, two raw sectors give 2 × 2352 = 4704 bytes; in the test, the range for LBA 1
  // starts at offset 2352.
  range->length = std::uint64_t{count} * (raw ? ecma130::kRawSectorBytes : ecma130::kUserDataBytes);
  return true;
}

}  // namespace

Answer Adapter::ReadDisc(std::uint32_t function, std::span<const std::uint8_t> request, std::uint32_t outLength,
                         std::uint32_t driveIndex) {
  // The read request has a fixed size, and CheckHeader made outLength at least this size, so room
  // below cannot underflow.
  if (request.size() != sizeof(DiscReadRequest)) return Fail(os::kErrorInvalidParameter);
  if (driveIndex >= driveCount()) return Fail(os::kErrorInvalidParameter);
  const Disc* held = drives_[driveIndex].get();
  if (held == nullptr) return Fail(os::kErrorNotReady);
  const std::uint8_t* read = request.data() + offsetof(DiscReadRequest, read);
  const std::uint32_t lba = LoadLE32(read + offsetof(DiscRead, lba));
  const std::uint32_t count = LoadLE32(read + offsetof(DiscRead, count));
  const std::uint8_t flags = read[offsetof(DiscRead, flags)];
  const std::size_t room = outLength - sizeof(DiscReadRequest);

  Answer answer = Succeed(request);
  Sense sense;
  std::size_t length = 0;
  if (function == kFunctionReadToc) {
    std::vector<std::uint8_t> toc;
    sense = held->ReadToc(read[offsetof(DiscRead, format)], (flags & kDiscReadMsf) != 0,
                          read[offsetof(DiscRead, number)], &toc);
    // Cut to the room given, as a drive cuts its answer to the allocation length.
    length = std::min(toc.size(), room);
    answer.data.insert(answer.data.end(), toc.begin(), toc.begin() + static_cast<std::ptrdiff_t>(length));
  } else {
    const bool raw = function == kFunctionReadCd;
    const bool subchannel = raw && (flags & kDiscReadSubchannel) != 0;
    // A raw sector is 2352 bytes, plus the sub-channel bytes when they are asked for; a user-data
    // sector is 2048 bytes.
    const std::size_t stride =
        raw ? ecma130::kRawSectorBytes + (subchannel ? ecma130::kSubchannelBytes : 0) : ecma130::kUserDataBytes;
    // Comparing by division keeps count × stride from overflowing; a read that does not fit is
    // refused outright instead of being cut.
    if (count > room / stride) return Fail(os::kErrorInsufficientBuffer);
    length = std::size_t{count} * stride;
    // The file does not hold sub-channel data, so such reads are always copied. If SendFromFile
    // fails, the code also falls through to a copy.
    if (!subchannel && SendFromFile(*held, raw, lba, count, &answer.file)) {
      // The sectors go from the held file to the socket as they are, never through here.
      std::memset(answer.data.data() + offsetof(DiscReadRequest, read) + offsetof(DiscRead, sense), 0, 4);
      StoreLE32(answer.data.data() + kParameterOffset, static_cast<std::uint32_t>(length));
      return answer;
    }
    // The uninitialised allocator leaves these bytes unset, and ReadCd or ReadUserData fills them.
    answer.data.resize(sizeof(DiscReadRequest) + length);
    std::uint8_t* data = answer.data.data() + sizeof(DiscReadRequest);
    sense = raw ? held->ReadCd(lba, count, subchannel, data)
                : held->ReadUserData(lba, count, data);
  }
  std::uint8_t* out = answer.data.data();
  // After a failed read, the sectors are dropped and the length becomes zero, but the sense bytes
  // are still written below so the client sees key, ASC and ASCQ.
  if (!sense.ok()) {
    answer.success = false;
    answer.error = os::kErrorIoDevice;
    answer.data.resize(sizeof(DiscReadRequest));
    length = 0;
  }
  std::uint8_t* senseBytes = out + offsetof(DiscReadRequest, read) + offsetof(DiscRead, sense);
  senseBytes[0] = sense.key;
  senseBytes[1] = sense.asc;
  senseBytes[2] = sense.ascq;
  // The parameter is the number of bytes returned after the request record; for a TOC, that is the
  // cut length.
  StoreLE32(out + kParameterOffset, static_cast<std::uint32_t>(length));
  return answer;
}

Answer Adapter::HandleDriveRequest(std::uint32_t driveIndex, std::uint32_t controlCode,
                                   std::span<const std::uint8_t> in, std::uint32_t outLength) {
  // A missing drive here counts as not ready, where the adapter's own device answers invalid
  // parameter.
  if (driveIndex >= driveCount()) return Fail(os::kErrorNotReady);
  // The SCSI address takes no input, so it skips CheckHeader. The port number and the drive index
  // are each cut to a byte and become port and target; path and LUN are zero.
  if (controlCode == os::kIoctlScsiGetAddress) {
    if (outLength < sizeof(ScsiAddress)) return Fail(os::kErrorInsufficientBuffer);
    Answer answer;
    answer.success = true;
    answer.data.assign(sizeof(ScsiAddress), 0);
    StoreLE32(answer.data.data() + offsetof(ScsiAddress, length), sizeof(ScsiAddress));
    answer.data[offsetof(ScsiAddress, portNumber)] = static_cast<std::uint8_t>(portNumber_);
    answer.data[offsetof(ScsiAddress, pathId)] = 0;
    answer.data[offsetof(ScsiAddress, targetId)] = static_cast<std::uint8_t>(driveIndex);
    answer.data[offsetof(ScsiAddress, lun)] = 0;
    return answer;
  }
  std::uint32_t function = 0, error = 0;
  if (!CheckHeader(controlCode, in, outLength, &function, &error)) return Fail(error);
  // The drive device accepts Ping only, even for functions the adapter device knows.
  if (function != kFunctionPing) return Fail(os::kErrorInvalidFunction);
  if (in.size() != kPingLength) return Fail(os::kErrorInvalidParameter);
  return Succeed(in);
}

}  // namespace nimbrova::adapterd
