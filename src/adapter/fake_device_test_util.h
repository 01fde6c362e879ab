// Test support for the link: a temporary system root and fake devices that answer
// DeviceIoControl frames on their sockets, each from its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrova::testing {

// A fresh system root in $NIMBROVA_ROOT for the life of the object.
class ScopedRoot {
 public:
  ScopedRoot();
  ~ScopedRoot();
  const std::string& path() const { return path_; }
  // dosdevices/name -> target.
  void Link(const std::string& name, const std::string& target) const;
  void Rename(const std::string& from, const std::string& to) const;

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Answers one exchange: the request's control code and input, the caller's output
// length; returns success, sets *error, and fills *output (at most outLength bytes).
using FakeHandler = std::function<bool(std::uint32_t code, const std::vector<std::uint8_t>& input,
                                       std::uint32_t outLength, std::vector<std::uint8_t>* output,
                                       std::uint32_t* error)>;

class FakeDevice {
 public:
  FakeDevice(const std::string& ntName, FakeHandler handler);
  ~FakeDevice();
  // True once a client has connected, whether or not the connection was accepted yet.
  bool Contacted() const;
  // The control codes and inputs received, in order.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> requests();

 private:
  void Serve(int fd);
  FakeHandler handler_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> requests_;
  std::vector<int> connectionFds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Handlers for the usual devices. An adapter answers Ping and GetRecordSizes with the
// given sizes; a drive answers Ping and IOCTL_SCSI_GET_ADDRESS with targetId; a device
// of another kind fails everything.
FakeHandler AdapterHandler(std::uint32_t mountRequestSize, std::uint32_t driveInfoSize);
FakeHandler DriveHandler(std::uint8_t targetId);
FakeHandler RefusingHandler();

}  // namespace nimbrova::testing
