// Plain images: one data file, no control file. ISO 9660 and UDF images with 2048-byte
// sectors, raw images with 2352-byte sectors.
#pragma once

#include "protocol/protocol.h"

#include <cstdint>

namespace nimbrova {

// Sector counts that choose the medium (fewer than the first are refused).
inline constexpr std::uint64_t kMinimumPlainSectors = 19;
inline constexpr std::uint64_t kLargestCdSectors = 445350;
inline constexpr std::uint64_t kLargestDvdSectors = 4173824;

// The medium for a sector count of at least kMinimumPlainSectors.
MediaType MediaTypeForSectors(std::uint64_t sectorCount);

// The loader of plain images (loader contract of image/loader.h): 0, 2, 4 or 6.
int OpenPlainImage(MountInfo* info, const char16_t* path, char16_t* errorText);

}  // namespace nimbrova
