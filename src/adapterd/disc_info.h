// The disc information of a drive as JSON: everything the adapter took from the mount
// description, for the reader command and for tests that check a loader's description.
#pragma once

#include "disc/disc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrova::adapterd {

// One JSON object; docs/adapter.md lists its keys.
std::string DiscInfoJson(const Disc& disc, std::uint32_t driveIndex);

// A READ TOC answer of the given format as JSON: its bytes in hex, and decoded (the
// tracks of formats 0 and 1, the descriptors of format 2 with the keys of the disc
// information, the packs of format 5); docs/adapter.md lists the keys.
std::string TocAnswerJson(std::uint8_t format, bool msf, const std::vector<std::uint8_t>& answer);

}  // namespace nimbrova::adapterd
