// Extents in unit tests: made from their fields, compared and printed by GoogleTest.
#pragma once

#include "protocol/protocol.h"

#include <cstdint>
#include <cstring>
#include <ostream>

namespace nimbrova {

// Found by argument-dependent lookup, so they stand in Extent's namespace.
inline bool operator==(const Extent& a, const Extent& b) { return std::memcmp(&a, &b, sizeof(Extent)) == 0; }
inline void PrintTo(const Extent& e, std::ostream* os) {
  *os << "{" << int{e.sectorMode} << ", " << int{e.rawParts} << ", source " << e.source << ", " << e.firstSector << ", " << e.endSector << ", "
      << e.bytesPerSector << ", " << e.fileOffset << "}";
}

inline Extent MakeExtent(std::uint8_t sectorMode, std::uint8_t rawParts, std::uint32_t firstSector,
                         std::uint32_t endSector, std::uint32_t bytesPerSector, std::uint64_t fileOffset) {
  Extent e{};
  e.sectorMode = sectorMode;
  e.rawParts = rawParts;
  e.firstSector = firstSector;
  e.endSector = endSector;
  e.bytesPerSector = bytesPerSector;
  e.fileOffset = fileOffset;
  return e;
}

// The extent in the file of a source, for a disc laid over several files (imageKind 10).
inline Extent InSource(Extent extent, std::uint16_t source) {
  extent.source = source;
  return extent;
}

}  // namespace nimbrova
