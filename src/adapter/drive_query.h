// Drive queries: which image a drive index holds, and the drive index behind a letter.
#pragma once

#include "platform/file.h"

#include <cstdint>

namespace nimbrova {

// True and the image path (at most 259 units and a NUL, even when the adapter fills all
// 260) when the drive holds an image; otherwise false and an empty buffer.
bool QueryDriveImage(os::Handle adapter, std::int32_t driveIndex, char16_t imagePath[260]);

// Opens the volume of an upper-case drive letter when it is a drive of the virtual
// adapter, and gives its drive index when asked; the invalid handle otherwise.
os::Handle OpenDriveByLetter(char16_t letter, std::int32_t* driveIndex);

}  // namespace nimbrova
