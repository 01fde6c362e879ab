// A DiscFile in memory for the disc core's tests: reads past its end fail, as a shrunk
// file's do, and the reads at each offset are counted (from any thread).
#pragma once

#include "disc/disc_file.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace nimbrova::testing_files {

class MemoryFile final : public DiscFile {
 public:
  explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const override {
    {
      std::lock_guard lock(mutex_);
      ++reads_[offset];
    }
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }
  std::uint64_t size() const override { return bytes_.size(); }
  DiscFileIdentity identity() const override { return {}; }
  std::map<std::uint64_t, int> Reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  mutable std::mutex mutex_;
  mutable std::map<std::uint64_t, int> reads_;
};

}  // namespace nimbrova::testing_files
