// The adapter service: registers the adapter's names in the system root, serves the
// sockets of the adapter and its drives in one poll loop, and takes everything away
// again when it ends.
#pragma once

#include "adapterd/adapter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nimbrova::adapterd {

class Service : public AdapterHost {
 public:
  explicit Service(std::uint32_t driveCount);
  ~Service() override;

  // Creates the root's folders and claims the first free ScsiN: and the drives' names.
  bool Start(std::string* why);
  // Serves until SIGTERM, SIGINT or SIGHUP (which must be blocked in the calling
  // thread); false when the loop itself failed.
  bool Run(std::string* why);
  // Removes every name and socket this service created. Run by the destructor too.
  void Stop();

  std::uint32_t portNumber() const { return portNumber_; }

  // AdapterHost
  std::unique_ptr<MountSource> OpenMountSource(std::uint32_t processId, std::string* why) override;
  void DriveCountChanged(std::uint32_t oldCount, std::uint32_t newCount) override;
  void Log(const std::string& line) override;

 private:
  struct Endpoint {
    std::string dosName;     // the name claimed under dosdevices/, or empty
    std::string ntName;      // UTF-8
    std::string socketPath;
    int listenFd = -1;
  };
  struct Connection {
    int fd = -1;
    int driveIndex = -1;  // -1: the adapter's own device
    std::vector<std::uint8_t> input;
    // The process that sent every byte of input, from the credentials of the reads
    // (0: none came; kSeveralSenders: more than one process).
    pid_t inputSender = 0;
    std::vector<std::uint8_t> output;
    bool closing = false;
  };

  bool AddDrive(std::uint32_t driveIndex, std::string* why);
  void RemoveEndpoint(Endpoint& endpoint);
  void Accept(int listenFd, int driveIndex);
  void Receive(Connection& connection);
  void Flush(Connection& connection);
  // Answers the whole frames in input; latestSender sent the bytes of the latest read.
  void AnswerFrames(Connection& connection, pid_t latestSender);

  std::uint32_t initialDriveCount_;
  std::uint32_t portNumber_ = 0;
  std::unique_ptr<Adapter> adapter_;
  Endpoint adapterEndpoint_;
  std::vector<Endpoint> drives_;
  std::vector<std::unique_ptr<Connection>> connections_;
  int currentConnectionFd_ = -1;  // the connection whose request is being answered
  pid_t currentSender_ = 0;       // and the process that sent its frame, as inputSender
  int signalFd_ = -1;
  bool acceptPaused_ = false;  // out of descriptors: the listeners sit out one poll
  bool started_ = false;
};

}  // namespace nimbrova::adapterd
