// A file the adapter holds for a mounted disc: a file descriptor taken from the client,
// with the identity it had when it was taken.
#pragma once

#include "disc/disc.h"

#include <cstdint>

namespace nimbrova::adapterd {

class HeldFile : public DiscFile {
 public:
  HeldFile() = default;
  explicit HeldFile(int fd);
  ~HeldFile() override;
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool present() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }
  std::uint64_t size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const override;
  DiscFileIdentity identity() const override { return {device_, inode_}; }
  std::uint64_t CurrentSize() const override;
  bool regular() const { return regular_; }
  bool blockDevice() const { return blockDevice_; }

 private:
  int fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::uint64_t size_ = 0;
  bool regular_ = false;
  bool blockDevice_ = false;
};

// The file as the adapter holds it, when it is one that is open; else null.
inline const HeldFile* HeldFileOf(const DiscFile* file) {
  const auto* held = dynamic_cast<const HeldFile*>(file);
  return held != nullptr && held->present() ? held : nullptr;
}

}  // namespace nimbrova::adapterd
