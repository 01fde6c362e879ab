/*
 * Holds a descriptor taken from the client and records, once at construction, its device, inode,
 * kind and size. ReadAt stays within that recorded size, while CurrentSize stats the descriptor
 * again. The object owns the descriptor: the destructor closes it, and moves hand it over and
 * leave -1 behind.
 */
#include "adapterd/held_file.h"

#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nimbrova::adapterd {

namespace {

// The bytes of a regular file or a block device (whose inode has no size: the device is
// asked, without moving the file position the descriptor shares with the client's).
std::uint64_t SizeOf(int fd, const struct stat& info) {
  if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  std::uint64_t bytes = 0;
  if (S_ISBLK(info.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
  return 0;
}

}  // namespace

HeldFile::HeldFile(int fd) : fd_(fd) {
  struct stat info {};
  // When fstat fails, the identity stays zero and the size 0, so any ReadAt of one byte or more
  // fails.
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
    regular_ = S_ISREG(info.st_mode);
    blockDevice_ = S_ISBLK(info.st_mode);
    size_ = SizeOf(fd_, info);
  }
}

std::uint64_t HeldFile::CurrentSize() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return SizeOf(fd_, info);
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      size_(other.size_),
      regular_(other.regular_),
      blockDevice_(other.blockDevice_) {}

// The self-move check keeps the descriptor from being closed and then taken over.
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    size_ = other.size_;
    regular_ = other.regular_;
    blockDevice_ = other.blockDevice_;
  }
  return *this;
}

bool HeldFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
  // The comparison avoids overflow. With size 100, offset 90 and length 20, 20 > 10 fails.
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A zero read before the recorded size, as when the file has shrunk since, fails rather than
    // looping.
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace nimbrova::adapterd
