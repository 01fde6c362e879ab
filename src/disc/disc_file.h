// The files a mounted disc is read from, as the disc core sees them: reads at an offset
// and a size. The service that holds the real files implements it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrova {

// Which file a DiscFile is, as the system names it (device and inode on Linux).
struct DiscFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// What the disc core reads sectors through; nothing in it depends on the operating system.
class DiscFile {
 public:
  virtual ~DiscFile() = default;
  // Reads exactly length bytes at offset; false on an error or past the end.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const = 0;
  // The bytes the disc was laid out over, as they were when the file was taken.
  virtual std::uint64_t size() const = 0;
  // The bytes the file holds now (it may have grown or shrunk since the mount).
  virtual std::uint64_t CurrentSize() const { return size(); }
  virtual DiscFileIdentity identity() const = 0;
};

}  // namespace nimbrova
