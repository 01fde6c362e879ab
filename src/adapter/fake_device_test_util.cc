/*
 * Gives the link tests a system of their own: ScopedRoot points NIMBROVA_ROOT at a fresh temporary
 * directory with dosdevices and devices folders, and FakeDevice listens on a Unix socket under the
 * devices folder for its NT name. Each accepted connection gets its own thread that reads request
 * frames, records them under the mutex, asks the handler and writes an answer frame. The
 * destructor wakes the acceptor through a pipe, shuts the connections down and joins every thread
 * before closing descriptors. AdapterHandler, DriveHandler and RefusingHandler build the handlers
 * the tests use.
 */
#include "adapter/fake_device_test_util.h"

#include "protocol/protocol.h"
#include "common/bytes.h"
#include "common/strings.h"
#include "platform/device.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbrova::testing {

namespace {

// recv may return fewer bytes than asked, so it loops; 0 (peer closed) or an error ends the read
// with false, which ends Serve.
bool ReadFully(int fd, std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t got = ::recv(fd, data, length, 0);
    if (got <= 0) return false;
    data += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

ScopedRoot::ScopedRoot() {
  // The earlier value is kept so the destructor can restore it, or unset the variable when there
  // was none.
  const char* previous = std::getenv("NIMBROVA_ROOT");
  hadPrevious_ = previous != nullptr;
  if (hadPrevious_) previous_ = previous;
  std::string pattern = (std::filesystem::temp_directory_path() / "nimbrova-root-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's name.
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  path_ = pattern;
  std::filesystem::create_directory(path_ + "/dosdevices");
  std::filesystem::create_directory(path_ + "/devices");
  ::setenv("NIMBROVA_ROOT", path_.c_str(), 1);
}

ScopedRoot::~ScopedRoot() {
  std::error_code ignored;
  // The error_code overload does not throw, so a failed removal cannot escape the destructor.
  std::filesystem::remove_all(path_, ignored);
  if (hadPrevious_) {
    ::setenv("NIMBROVA_ROOT", previous_.c_str(), 1);
  } else {
    ::unsetenv("NIMBROVA_ROOT");
  }
}

void ScopedRoot::Link(const std::string& name, const std::string& target) const {
  // ASSERT can be used here because the function returns void; the name is printed on failure.
  ASSERT_EQ(::symlink(target.c_str(), (path_ + "/dosdevices/" + name).c_str()), 0) << name;
}

void ScopedRoot::Rename(const std::string& from, const std::string& to) const {
  std::filesystem::rename(path_ + "/dosdevices/" + from, path_ + "/dosdevices/" + to);
}

FakeDevice::FakeDevice(const std::string& ntName, FakeHandler handler) : handler_(std::move(handler)) {
  // The socket file name is derived from the NT name, so a device opened through a link to ntName
  // reaches this listener.
  const std::string socketPath = os::DevicesPath() + "/" + os::DeviceSocketFileName(Utf8ToUtf16(ntName));
  listenFd_ = os::ListenUnixSocket(socketPath, 16);
  EXPECT_GE(listenFd_, 0) << socketPath;
  // The pipe's read end wakes the acceptor's poll when the destructor writes to it.
  EXPECT_EQ(::pipe(stopPipe_), 0);
  acceptor_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      // Blocks with no timeout until a client connects or the stop pipe is written; a poll error
      // also ends the thread.
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      const int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      // Counted before taking the lock so Contacted sees the connection without waiting for the
      // mutex.
      ++connections_;
      std::lock_guard<std::mutex> lock(mutex_);
      connectionFds_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

FakeDevice::~FakeDevice() {
  const ssize_t ignored = ::write(stopPipe_[1], "x", 1);
  (void)ignored;
  // Joined first so no connection or thread is added while the lists below are walked.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // shutdown makes each blocked recv in Serve return 0, so the serving threads end and can be
    // joined.
    for (const int fd : connectionFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  for (const int fd : connectionFds_) ::close(fd);
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

bool FakeDevice::Contacted() const {
  if (connections_ > 0) return true;
  pollfd pending{listenFd_, POLLIN, 0};
  // A client waiting in the listen backlog makes the socket readable before the acceptor takes it;
  // the count is read again in case the acceptor accepted it between the two checks.
  return ::poll(&pending, 1, 0) > 0 || connections_ > 0;
}

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> FakeDevice::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FakeDevice::Serve(int fd) {
  for (;;) {
    std::uint8_t head[os::kFrameHeaderSize];
    // A request frame carries the control code at byte 0, the input length at byte 4 and the
    // output length at byte 8, followed by the input bytes.
    if (!ReadFully(fd, head, sizeof(head))) return;
    const std::uint32_t code = LoadLE32(head);
    std::vector<std::uint8_t> input(LoadLE32(head + 4));
    const std::uint32_t outLength = LoadLE32(head + 8);
    if (!ReadFully(fd, input.data(), input.size())) return;
    {
      // Recorded before the handler runs, so refused requests are counted as well.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.emplace_back(code, input);
    }
    std::vector<std::uint8_t> output;
    std::uint32_t error = 0;
    const bool success = handler_(code, input, outLength, &output, &error);
    // The answer header holds the success flag, the error code and the output length, then the
    // output bytes follow.
    std::vector<std::uint8_t> answer(os::kFrameHeaderSize);
    StoreLE32(answer.data(), success ? 1 : 0);
    StoreLE32(answer.data() + 4, error);
    StoreLE32(answer.data() + 8, static_cast<std::uint32_t>(output.size()));
    answer.insert(answer.end(), output.begin(), output.end());
    // MSG_NOSIGNAL keeps a closed client from raising SIGPIPE; a short or failed send ends the
    // connection.
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
  }
}

FakeHandler AdapterHandler(std::uint32_t mountRequestSize, std::uint32_t driveInfoSize) {
  return [=](std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t,
             std::vector<std::uint8_t>* output, std::uint32_t* error) {
    *error = os::kErrorInvalidFunction;
    // Only control requests holding at least the 16-byte header are taken; the answer starts as a
    // copy of the request, and the function is read at byte 4.
    if (code != kControlIoctl || input.size() < 16) return false;
    *output = input;
    switch (LoadLE32(input.data() + 4)) {
      case kFunctionPing:
      case kFunctionUnmountAll:
        return true;
      case kFunctionGetRecordSizes:
        // GetRecordSizes must be exactly 24 bytes; the two sizes go at bytes 16 and 20, which
        // OpenAdapter compares with its record sizes.
        if (input.size() != 24) return false;
        StoreLE32(output->data() + 16, mountRequestSize);
        StoreLE32(output->data() + 20, driveInfoSize);
        return true;
      default:
        output->clear();
        return false;
    }
  };
}

FakeHandler DriveHandler(std::uint8_t targetId) {
  return [=](std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t outLength,
             std::vector<std::uint8_t>* output, std::uint32_t* error) {
    // The 8-byte SCSI address answer carries targetId at byte 6, which OpenDriveByLetter gives
    // back as the drive index.
    if (code == os::kIoctlScsiGetAddress && outLength >= 8) {
      *output = {8, 0, 0, 0, 0, 0, targetId, 0};
      return true;
    }
    // Only a bare 16-byte Ping is answered, echoed back; any other request fails with invalid
    // function.
    if (code == kControlIoctl && input.size() == 16 && LoadLE32(input.data() + 4) == kFunctionPing) {
      *output = input;
      return true;
    }
    *error = os::kErrorInvalidFunction;
    return false;
  };
}

FakeHandler RefusingHandler() {
  return [](std::uint32_t, const std::vector<std::uint8_t>&, std::uint32_t, std::vector<std::uint8_t>*,
            std::uint32_t* error) {
    *error = os::kErrorInvalidFunction;
    return false;
  };
}

}  // namespace nimbrova::testing
