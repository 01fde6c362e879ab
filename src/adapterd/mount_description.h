// Taking a mount description over from the client: copy every block and file the
// MountInfo refers to, and check the whole of it before the adapter accepts it.
#pragma once

#include "adapterd/held_file.h"
#include "disc/disc.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrova::adapterd {

// Where the blocks and handles of a MountInfo come from: the client process.
class MountSource {
 public:
  virtual ~MountSource() = default;
  // Copies length bytes at the client's address; false when they cannot all be read.
  virtual bool ReadBlock(std::uint64_t address, void* out, std::size_t length) = 0;
  // A new descriptor of the client's handle, owned by the caller; -1 on failure.
  virtual int TakeFile(std::uint64_t handle) = 0;
  // Why the last ReadBlock or TakeFile failed, for the adapter's log.
  virtual std::string LastFailure() const = 0;
};

// Sane caps on the counts a client may send; a disc needs far less.
inline constexpr std::uint32_t kMaxExtents = 4096;
inline constexpr std::uint32_t kMaxSectorCount = kMaxDiscSectors;
inline constexpr std::uint32_t kMaxChunks = kMaxIszChunks;
inline constexpr std::uint32_t kMaxChunkSize = kMaxIszChunkSize;
inline constexpr std::uint32_t kMaxSessions = 99;

// Reads the 664-byte MountInfo at info, copies what it refers to through source and
// checks all of it. On success the description holds the adapter's own copies; on
// failure *why says what was refused and everything taken is released.
bool TakeMountDescription(const std::uint8_t* info, MountSource& source,
                          DiscDescription* description, std::string* why);

}  // namespace nimbrova::adapterd
