/*
 * Wraps an owned descriptor as HeldFile, recording at construction its device, inode, type and
 * size so that reads can be bounded, and indexes a disc description's extents by first sector so
 * that FindExtent can find the one holding a sector by binary search.
 */
#include "adapterd/disc.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nimbrova::adapterd {

HeldFile::HeldFile(int fd) : fd_(fd) {
  struct stat info {};
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
    regular_ = S_ISREG(info.st_mode);
    blockDevice_ = S_ISBLK(info.st_mode);
    if (regular_) {
      size_ = static_cast<std::uint64_t>(info.st_size);
    } else if (blockDevice_) {
      // Moving the descriptor's offset here does not disturb ReadAt, which uses pread with its own
      // offset; a failed lseek or an empty device leaves size_ at 0.
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
  }
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left holding -1, so only one of the two objects closes the descriptor.
HeldFile::HeldFile(HeldFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      size_(other.size_),
      regular_(other.regular_),
      blockDevice_(other.blockDevice_) {}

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
  // offset is checked first so that size_ - offset cannot wrap: with size_ 100, offset 90 and
  // length 20, 20 > 10 and nothing is read.
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A short read continues where it stopped; an error, or end of file (0 bytes) before length is
    // reached, fails the whole read.
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

Disc::Disc(DiscDescription description) : description_(std::move(description)) {
  byFirstSector_.resize(description_.extents.size());
  // The extents stay in description order; only these indices are sorted.
  for (std::size_t i = 0; i < byFirstSector_.size(); ++i) byFirstSector_[i] = i;
  std::sort(byFirstSector_.begin(), byFirstSector_.end(), [this](std::size_t a, std::size_t b) {
    return description_.extents[a].firstSector < description_.extents[b].firstSector;
  });
}

const Extent* Disc::FindExtent(std::uint32_t lba) const {
  // The validated extents do not overlap, so the last one starting at or before lba is
  // the only candidate.
  auto it = std::upper_bound(byFirstSector_.begin(), byFirstSector_.end(), lba,
                             [this](std::uint32_t sector, std::size_t index) {
                               return sector < description_.extents[index].firstSector;
                             });
  if (it == byFirstSector_.begin()) return nullptr;
  const Extent& extent = description_.extents[*(it - 1)];
  // With extents [0, 100) and [150, 300), lba 120 finds the first one by its start but lies past
  // its end, so no extent holds it.
  return lba < extent.endSector ? &extent : nullptr;
}

}  // namespace nimbrova::adapterd
