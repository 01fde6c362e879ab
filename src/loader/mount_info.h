// The blocks and handles a loader hands to the mount request, and their one cleanup path.
// Blocks come from the process heap (os::HeapAlloc); the MountInfo's 64-bit fields hold
// their addresses.
#pragma once

#include "protocol/protocol.h"

#include <cstdint>
#include <span>

namespace nimbrova {

// The 64-bit field value of a block's address, and the block at a field's value.
inline std::uint64_t BlockField(const void* block) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
}
template <typename T>
T* BlockAt(std::uint64_t field) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(field));
}

// A zero-padded heap block holding a copy of bytes; null when there is no memory or
// bytes is empty.
std::uint8_t* CopyToHeapBlock(std::span<const std::uint8_t> bytes);

// The ExtentTable block of a request: the count, then the extents as they are; null when
// there is no memory or no extent.
std::uint8_t* CopyExtentTable(std::span<const Extent> extents);

// Closes the handles and frees the blocks a loader put into info, and clears their
// fields. A null info does nothing.
void ReleaseMountInfo(MountInfo* info);

}  // namespace nimbrova
