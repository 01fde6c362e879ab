// The adapter service: registers the adapter's names in the system root, serves the
// sockets of the adapter and its drives in one poll loop, and takes everything away
// again when it ends. Mounts are taken on worker threads (the client's memory may never
// answer); everything else, and every change of the adapter's state, is done on the
// thread that runs the loop.
#pragma once

#include "adapterd/adapter.h"
#include "adapterd/connection_limits.h"
#include "adapterd/disc_view.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nimbrova::adapterd {

class Service : public AdapterHost {
 public:
  explicit Service(std::uint32_t driveCount);
  // Set before Start: the version the adapter answers (Adapter::SetReportedVersion).
  void SetReportedVersion(std::uint16_t version) { reportedVersion_ = version; }
  ~Service() override;

  // Shows the drives' discs as files under folder (the view, disc_view.h), from Start
  // on. required: a view that cannot be mounted fails the start; else it is logged and
  // the service runs without one.
  void SetExport(std::string folder, bool required);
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
  // On a worker thread with a time limit: the answer is deferred, and the connection gets
  // it when the worker is done or the time is up.
  Answer StartMount(Adapter& adapter, std::unique_ptr<MountJob> job) override;
  void DiscsChanged() override;

 private:
  struct Endpoint {
    std::string dosName;     // the name claimed under dosdevices/, or empty
    std::string ntName;      // UTF-8
    std::string socketPath;
    int listenFd = -1;
  };
  struct Connection {
    std::uint64_t id = 0;  // never reused, unlike the descriptor
    int fd = -1;           // -1 once closed
    int driveIndex = -1;   // -1: the adapter's own device
    uid_t user = 0;        // of the process that connected
    std::vector<std::uint8_t> input;
    // The process that sent every byte of input, from the credentials of the reads
    // (0: none came; kSeveralSenders: more than one process).
    pid_t inputSender = 0;
    // Answers not yet sent, in order: each frame header and each answer's bytes, moved in
    // whole, or a range of a file sent as it is; outputSent bytes of the first part are
    // sent, outputBytes remain.
    struct OutputPart {
      AnswerBytes bytes;
      FileRange file;  // a part of its own when it has a descriptor
      std::size_t size() const { return file.fd != nullptr ? static_cast<std::size_t>(file.length) : bytes.size(); }
    };
    std::deque<OutputPart> output;
    std::size_t outputSent = 0;
    std::size_t outputBytes = 0;
    Clock::time_point since{};   // as ConnectionLoad::since
    bool mountPending = false;   // its Mount is being taken; its later frames wait
    bool answered = false;       // it has had an answer: idle, it keeps its place
    std::uint32_t mountOutLength = 0;  // the output length of that Mount's frame
    bool closing = false;

    ConnectionLoad load() const { return {user, input.size() + outputBytes, since, mountPending, answered}; }
  };
  // A Mount being taken by a worker thread.
  struct MountWork {
    std::shared_ptr<MountJob> job;
    std::uint64_t connectionId = 0;
    uid_t user = 0;
    Clock::time_point deadline{};
    bool refused = false;  // answered after the time limit: the worker's result is dropped
  };
  class MountWorkers;  // what the workers hand back, shared with their threads

  bool AddDrive(std::uint32_t driveIndex, std::string* why);
  void RemoveEndpoint(Endpoint& endpoint);
  void Accept(int listenFd, int driveIndex);
  // Makes room for a connection of user under the limits; false when there is none.
  bool MakeRoom(uid_t user);
  void Receive(Connection& connection);
  void Flush(Connection& connection);
  // Answers the whole frames in input; latestSender sent the bytes of the latest read.
  // Stops at a Mount taken by a worker, until Resume.
  void AnswerFrames(Connection& connection, pid_t latestSender);
  void QueueAnswer(Connection& connection, Answer answer, std::uint32_t outLength);
  // Gives a connection its Mount's answer and goes on with the frames that wait.
  void Resume(Connection& connection, const Answer& answer);
  // The Mounts the workers have finished, and those out of time.
  void CollectMounts();
  void RefuseLateMounts(Clock::time_point now);
  void CloseStalledConnections(Clock::time_point now);
  // How long poll may wait: until the next connection or Mount runs out of time.
  int PollTimeout(Clock::time_point now) const;
  Connection* FindConnection(std::uint64_t id);
  void CloseNow(Connection& connection);
  // Logs a line about the limits, at most once per kProgressTimeLimit.
  void LogLimit(const std::string& line);

  std::uint32_t initialDriveCount_;
  std::uint32_t portNumber_ = 0;
  std::unique_ptr<Adapter> adapter_;
  std::uint16_t reportedVersion_ = kDriverVersion;
  Endpoint adapterEndpoint_;
  std::vector<Endpoint> drives_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::uint64_t nextConnectionId_ = 1;
  std::size_t totalHeld_ = 0;  // bytes all connections hold, as of this round's reads
  Connection* currentConnection_ = nullptr;  // the connection whose request is being answered
  pid_t currentSender_ = 0;       // and the process that sent its frame, as inputSender
  std::shared_ptr<MountWorkers> workers_;
  std::vector<MountWork> mounts_;  // every worker still running, refused or not
  Clock::time_point lastLimitLog_{};
  int signalFd_ = -1;
  bool acceptPaused_ = false;  // out of descriptors: the listeners sit out one poll
  bool started_ = false;
  std::string exportFolder_;  // empty: no view
  bool exportRequired_ = false;
  std::unique_ptr<DiscView> view_;  // while the view is mounted
};

}  // namespace nimbrova::adapterd
