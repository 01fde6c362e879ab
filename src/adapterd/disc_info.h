// The disc information of a drive as JSON: everything the adapter took from the mount
// description, for the reader command and for tests that check a loader's description.
#pragma once

#include "disc/disc.h"

#include <cstdint>
#include <string>

namespace nimbrova::adapterd {

// One JSON object; docs/adapter.md lists its keys.
std::string DiscInfoJson(const Disc& disc, std::uint32_t driveIndex);

}  // namespace nimbrova::adapterd
