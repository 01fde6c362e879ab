/*
 * Tests the Linux device layer against a throwaway system root. DeviceTest makes a temporary
 * folder with dosdevices and devices subfolders and points NIMBROVA_ROOT at it. There, a DOS name
 * is a symbolic link whose target is the device path, and a device is a Unix socket in devices
 * named by DeviceSocketFileName of that path. OneShotDevice serves one connection with a scripted
 * reply, so DeviceIoControl's frame exchange can be checked byte by byte.
 */
#include "platform/device.h"

#include "common/bytes.h"
#include "platform/file.h"
#include "platform/posix/system_root.h"
#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace nimbrova::os {
namespace {

// A fresh system root in $NIMBROVA_ROOT with some DOS device names.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbrova-device-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place, hence the writable data() of a string.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directory(root_ + "/dosdevices");
    std::filesystem::create_directory(root_ + "/devices");
    ::setenv("NIMBROVA_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("NIMBROVA_ROOT");
    std::filesystem::remove_all(root_);
  }
  // The link's own name is the DOS name and its target text the device path; the target need not
  // exist, and a name already taken fails the assertion.
  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), (root_ + "/dosdevices/" + name).c_str()), 0);
  }

  std::string root_;
};

TEST(SystemRootTest, SocketFileNamesEscapeWhatAFileNameCannotHold) {
  // '\' becomes '!'; '!', '%', '/' and space become % with the hex of their UTF-8 bytes (é as C3
  // A9); "." and ".." are escaped whole so they cannot name a folder or its parent.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"\\Device\\Scsi\\nimbrova0", "!Device!Scsi!nimbrova0"},
      {u"\\Device\\CdRom12", "!Device!CdRom12"},
      {u"a!b%c/d e", "a%21b%25c%2Fd%20e"},
      {u"caf\u00e9", "caf%C3%A9"},
      {u".", "%2E"},
      {u"..", "%2E%2E"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(DeviceSocketFileName(name), file);
}

TEST(SystemRootTest, RootComesFromTheEnvironmentFirst) {
  ::setenv("NIMBROVA_ROOT", "/somewhere/root//", 1);
  EXPECT_EQ(SystemRootPath(), "/somewhere/root");
  EXPECT_EQ(DosDevicesPath(), "/somewhere/root/dosdevices");
  EXPECT_EQ(DevicesPath(), "/somewhere/root/devices");
  EXPECT_EQ(StatePath(), "/somewhere/root/state");
  ::unsetenv("NIMBROVA_ROOT");
  // The default root is checked only for root, the one case the test pins down.
  if (::geteuid() == 0) {
    EXPECT_EQ(SystemRootPath(), "/run/nimbrova");
  }
}

TEST_F(DeviceTest, ListOfNamesFillsTheBufferOrAsksForMore) {
  Link("Scsi0:", "\\Device\\Scsi\\nimbrova0");
  Link("D:", "\\Device\\CdRom0");
  // "Scsi0:" is 6 units plus NUL, "D:" is 2 plus NUL, and 1 more closes the list: 11.
  const std::uint32_t needed = 7 + 3 + 1;  // "Scsi0:", "D:", the closing empty string
  std::vector<char16_t> buffer(needed, u'x');
  SetLastError(0);
  EXPECT_EQ(QueryDosDeviceW(nullptr, buffer.data(), needed - 1), 0u);
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  ASSERT_EQ(QueryDosDeviceW(nullptr, buffer.data(), needed), needed);
  const std::u16string list(buffer.data(), needed);
  // Both orders are accepted, as the listing order is not fixed.
  EXPECT_TRUE(list == std::u16string(u"Scsi0:\0D:\0\0", needed) || list == std::u16string(u"D:\0Scsi0:\0\0", needed));
}

TEST_F(DeviceTest, OneNameGivesItsTargetMatchedWithoutCase) {
  Link("Scsi0:", "\\Device\\Scsi\\nimbrova0");
  char16_t target[64];
  // 22 units of target, its NUL and the closing empty string make 24, so 23 units must fail.
  const std::u16string expected(u"\\Device\\Scsi\\nimbrova0\0\0", 24);
  ASSERT_EQ(QueryDosDeviceW(u"Scsi0:", target, 64), 24u);
  EXPECT_EQ(std::u16string(target, 24), expected);
  ASSERT_EQ(QueryDosDeviceW(u"SCSI0:", target, 64), 24u);
  EXPECT_EQ(std::u16string(target, 24), expected);
  EXPECT_EQ(QueryDosDeviceW(u"Scsi0:", target, 23), 0u);
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(QueryDosDeviceW(u"Scsi1:", target, 64), 0u);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // A name that climbs out of dosdevices is not followed.
  EXPECT_EQ(QueryDosDeviceW(u"../dosdevices/Scsi0:", target, 64), 0u);
}

TEST_F(DeviceTest, LettersAndTheirDriveTypes) {
  Link("D:", "\\Device\\CdRom0");
  Link("e:", "\\Device\\HarddiskVolume2");
  Link("F:", "\\Device\\Floppy0");
  Link("G:", "\\Device\\Something");
  Link("Scsi0:", "\\Device\\Scsi\\nimbrova0");
  Link("AB:", "\\Device\\CdRom1");
  // Bits D=3, E=4, F=5, G=6; lower-case "e:" counts, and "Scsi0:" and "AB:" are not letter names.
  EXPECT_EQ(GetLogicalDrives(), (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6));
  const std::pair<const char16_t*, std::uint32_t> cases[] = {
      {u"D:", kDriveCdrom},    {u"d:\\", kDriveCdrom},  {u"D:/", kDriveCdrom},
      {u"E:", kDriveFixed},    {u"F:", kDriveRemovable}, {u"G:", kDriveUnknown},
      {u"Q:", kDriveNoRootDir}, {u"DD", kDriveNoRootDir}, {u"D:\\x", kDriveNoRootDir},
  };
  for (const auto& [root, type] : cases) EXPECT_EQ(GetDriveTypeW(root), type) << std::string(root, root + 2);
}

// Serves one connection with a scripted answer per request.
class OneShotDevice {
 public:
  OneShotDevice(const std::string& socketPath, std::function<std::string(const std::string& request)> answer)
      : path_(socketPath), listenFd_(ListenUnixSocket(socketPath, 4)) {
    EXPECT_GE(listenFd_, 0);
    thread_ = std::thread([this, answer] {
      // The listening socket is non-blocking: wait for the client (or the shutdown).
      pollfd pending{listenFd_, POLLIN, 0};
      // With no timeout, the poll ends when a client connects or when the destructor shuts the
      // listener down; the accept then fails and the thread returns.
      if (::poll(&pending, 1, -1) != 1) return;
      const int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) return;
      char buffer[4096];
      // A single recv is enough here: the 14-byte request fits in the buffer.
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got > 0) {
        const std::string reply = answer(std::string(buffer, static_cast<std::size_t>(got)));
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    });
  }
  ~OneShotDevice() {
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int listenFd_;
  std::thread thread_;
};

// The header is three little-endian words: success, error and length. length is given apart from
// data so a case can announce more bytes than it sends.
std::string AnswerFrame(std::uint32_t success, std::uint32_t error, const std::string& data,
                        std::uint32_t length) {
  std::string frame(12, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(frame.data());
  StoreLE32(p, success);
  StoreLE32(p + 4, error);
  StoreLE32(p + 8, length);
  return frame + data;
}

struct ExchangeCase {
  const char* name;
  std::string answer;  // what the device sends back; it closes the connection after it
  bool success;
  std::uint32_t error;
  std::uint32_t returned;
};

TEST_F(DeviceTest, DeviceIoControlIsOneCheckedFrameExchange) {
  Link("X:", "\\Device\\Test");
  const ExchangeCase cases[] = {
      {"answered", AnswerFrame(1, 0, "abcd", 4), true, 0, 4},
      {"refused with a code", AnswerFrame(0, kErrorNotReady, "", 0), false, kErrorNotReady, 0},
      {"longer than the output", AnswerFrame(1, 0, "abcdefghi", 9), false, kErrorIoDevice, 0},
      {"success neither 0 nor 1", AnswerFrame(2, 0, "", 0), false, kErrorIoDevice, 0},
      {"closed in mid-answer", AnswerFrame(1, 0, "ab", 4), false, kErrorIoDevice, 0},
      {"closed without answer", std::string(), false, kErrorIoDevice, 0},
  };
  for (const ExchangeCase& c : cases) {
    std::string received;
    OneShotDevice device(root_ + "/devices/" + DeviceSocketFileName(u"\\Device\\Test"),
                         [&](const std::string& request) {
                           received = request;
                           return c.answer;
                         });
    // The "\\.\X:" path follows link X: to \Device\Test and connects to that socket.
    const Handle handle = CreateFileW(u"\\\\.\\X:", kGenericRead, kFileShareRead, kOpenExisting);
    ASSERT_NE(handle, kInvalidHandle) << c.name;
    // One buffer is both input (its first 2 bytes, "12") and output (all 8), as a buffered control
    // call uses it.
    char buffer[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    std::uint32_t returned = 99;
    EXPECT_EQ(DeviceIoControl(handle, 0x43334, buffer, 2, buffer, 8, &returned), c.success) << c.name;
    if (!c.success) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // On failure returned stays 0: it is reset at the start and set only after the whole answer
    // has arrived.
    EXPECT_EQ(returned, c.returned) << c.name;
    if (c.success) {
      EXPECT_EQ(std::string(buffer, 4), "abcd");
    }
    // code 0x43334, input 2, output 8, then the two input bytes.
    EXPECT_EQ(received, std::string("\x34\x33\x04\x00\x02\x00\x00\x00\x08\x00\x00\x00" "12", 14)) << c.name;
    CloseHandle(handle);
  }
}

TEST_F(DeviceTest, OpeningADeviceNobodyServesFails) {
  // No socket file at all: no such device.
  Link("X:", "\\Device\\Gone");
  EXPECT_EQ(CreateFileW(u"\\\\.\\X:", kGenericRead, kFileShareRead, kOpenExisting), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // A socket left behind by a process that is gone.
  const std::string socketPath = root_ + "/devices/" + DeviceSocketFileName(u"\\Device\\Gone");
  ::close(ListenUnixSocket(socketPath, 1));
  ASSERT_TRUE(std::filesystem::exists(socketPath));
  EXPECT_EQ(CreateFileW(u"\\\\.\\X:", kGenericRead, kFileShareRead, kOpenExisting), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // Y: has no link.
  EXPECT_EQ(CreateFileW(u"\\\\.\\Y:", kGenericRead, kFileShareRead, kOpenExisting), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST_F(DeviceTest, DeviceIoControlOnAFileIsNotAControlRequest) {
  const std::string path = root_ + "/plain";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  std::uint8_t buffer[16] = {};
  // A plain file is not a socket, so it answers no control codes.
  EXPECT_FALSE(DeviceIoControl(fd, 0x43334, buffer, 16, buffer, 16, nullptr));
  EXPECT_EQ(GetLastError(), kErrorInvalidFunction);
  ::close(fd);
}

TEST_F(DeviceTest, SocketsDeeperThanAnAddressHoldsAreReachedThroughTheirFolder) {
  std::string deep = root_;
  while (deep.size() < 200) deep += "/a-rather-long-folder-name";
  std::filesystem::create_directories(deep);
  const std::string path = deep + "/!Device!Scsi!nimbrova0";
  const int listener = ListenUnixSocket(path, 1);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  const int client = ConnectUnixSocket(path);
  EXPECT_GE(client, 0) << std::strerror(errno);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace nimbrova::os
