// The reader command: asks the adapter what a drive holds and gives it as JSON.
#pragma once

#include <cstdint>
#include <string>

namespace nimbrova::adapterd {

enum class InfoResult { kOk, kNoAdapter, kNoDisc };

// The disc information of a drive (zero-based index) from the adapter the system root
// names.
InfoResult ReadDiscInfo(std::uint32_t driveIndex, std::string* json);

}  // namespace nimbrova::adapterd
