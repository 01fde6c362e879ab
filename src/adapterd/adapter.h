// The adapter's answers to the control protocol, apart from any socket: the drives, the
// discs they hold, and functions 0-10 plus the adapter's own functions from 0x100.
#pragma once

#include "disc/disc.h"
#include "protocol/protocol.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nimbrova::adapterd {

class Adapter;
class MountSource;

// An allocator whose vectors leave the bytes they grow by uninitialised: an answer's
// sectors are read into it at once, and clearing megabytes first would cost about as much
// as the read.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};
using AnswerBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// Bytes an answer sends from a file as they are, after its data (a read of stored user
// data): the answer's own descriptor of the file, closed when the last copy of the range
// is gone, and where the bytes lie.
struct FileRange {
  std::shared_ptr<const int> fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Answer {
  bool success = false;
  std::uint32_t error = 0;  // a Windows error code when !success
  AnswerBytes data;         // at most the caller's output length, with file
  FileRange file;           // sent after data when it has a descriptor
  // A Mount the host takes elsewhere: the answer comes later, from Adapter::FinishMount
  // or a refusal (no success, no data here).
  bool deferred = false;
};

// A Mount request between its checks on the serving thread and the installing of its disc:
// Take() copies and checks the client's description, which may take long (the client's
// memory may be slow or never answer) and so may run on any thread; Adapter::FinishMount
// installs the result, on the thread that serves the adapter.
class MountJob {
 public:
  MountJob(std::uint32_t driveIndex, std::span<const std::uint8_t> request, std::unique_ptr<MountSource> source);
  ~MountJob();
  MountJob(const MountJob&) = delete;
  MountJob& operator=(const MountJob&) = delete;

  // TakeMountDescription through the source; once only.
  void Take();
  std::uint32_t driveIndex() const { return driveIndex_; }

 private:
  friend class Adapter;
  std::uint32_t driveIndex_;
  std::vector<std::uint8_t> request_;  // the whole request, the answer on success
  std::unique_ptr<MountSource> source_;
  bool taken_ = false;  // the description was accepted
  DiscDescription description_;
  std::string why_;  // why it was refused
};

// What the adapter needs from its surroundings.
class AdapterHost {
 public:
  virtual ~AdapterHost() = default;
  // The client process of the request being answered, as a source of its handles and
  // blocks; null and *why when it cannot be used (for example processId names another
  // process).
  virtual std::unique_ptr<MountSource> OpenMountSource(std::uint32_t processId, std::string* why) = 0;
  // The drive count changed: give the new drives their sockets and letters, or take
  // them from the removed ones.
  virtual void DriveCountChanged(std::uint32_t oldCount, std::uint32_t newCount) = 0;
  virtual void Log(const std::string& line) = 0;
  // Takes the description of an accepted Mount request. Here: at once, on the calling
  // thread, with FinishMount's answer. The service does it on a worker thread with a time
  // limit and returns a deferred answer (or a refusal when it cannot start one).
  virtual Answer StartMount(Adapter& adapter, std::unique_ptr<MountJob> job);
  // A drive's disc was mounted, replaced or unmounted, or drives came or went.
  virtual void DiscsChanged() {}
};

class Adapter {
 public:
  Adapter(AdapterHost& host, std::uint32_t portNumber, std::uint32_t driveCount);

  // A request on the adapter's own device (\Device\Scsi\nimbrovaN).
  Answer HandleAdapterRequest(std::uint32_t controlCode, std::span<const std::uint8_t> in,
                              std::uint32_t outLength);
  // A request on a drive's device (\Device\CdRomN): Ping and IOCTL_SCSI_GET_ADDRESS.
  Answer HandleDriveRequest(std::uint32_t driveIndex, std::uint32_t controlCode,
                            std::span<const std::uint8_t> in, std::uint32_t outLength);

  std::uint32_t driveCount() const { return static_cast<std::uint32_t>(drives_.size()); }
  const Disc* disc(std::uint32_t driveIndex) const;
  // The same, shared: what holds it keeps the disc after the drive lets it go.
  std::shared_ptr<const Disc> sharedDisc(std::uint32_t driveIndex) const;
  bool SetDriveCount(std::uint32_t count);
  // The version GetDriverVersion answers (kDriverVersion unless a test asks the adapter
  // to stand in for an older driver). A multiple of 100 other than the current version
  // is answered in the older form, major and minor byte: 2100 as 2 and 1.
  void SetReportedVersion(std::uint16_t version) { reportedVersion_ = version; }

  // The answer to a Mount whose job has been taken: the disc is installed on its drive
  // when the description was accepted and the drive is still there.
  Answer FinishMount(MountJob& job);
  // Refuses a Mount on a drive, with the reason in the log.
  Answer RefuseMount(std::uint32_t driveIndex, std::uint32_t error, const std::string& why);

 private:
  Answer Mount(std::span<const std::uint8_t> request, std::uint32_t driveIndex);
  Answer DiscInfo(std::span<const std::uint8_t> request, std::uint32_t driveIndex);
  Answer ReadDisc(std::uint32_t function, std::span<const std::uint8_t> request, std::uint32_t outLength,
                  std::uint32_t driveIndex);

  AdapterHost& host_;
  std::uint32_t portNumber_;
  std::uint16_t reportedVersion_ = kDriverVersion;
  std::vector<std::shared_ptr<const Disc>> drives_;  // null: the drive is empty
};

}  // namespace nimbrova::adapterd
