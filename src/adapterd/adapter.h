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
#include <vector>

namespace nimbrova::adapterd {

class MountSource;

struct Answer {
  bool success = false;
  std::uint32_t error = 0;          // a Windows error code when !success
  std::vector<std::uint8_t> data;   // at most the caller's output length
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
  bool SetDriveCount(std::uint32_t count);

 private:
  Answer Mount(std::span<const std::uint8_t> request, std::uint32_t driveIndex);
  Answer DiscInfo(std::span<const std::uint8_t> request, std::uint32_t driveIndex);
  Answer ReadDisc(std::uint32_t function, std::span<const std::uint8_t> request, std::uint32_t outLength,
                  std::uint32_t driveIndex);

  AdapterHost& host_;
  std::uint32_t portNumber_;
  std::vector<std::unique_ptr<Disc>> drives_;  // null: the drive is empty
};

}  // namespace nimbrova::adapterd
