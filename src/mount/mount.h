// The mount request: describe an image and hand it to the adapter in one control call.
// ReleaseMountInfo (loader/mount_info.h) frees what the description holds.
#pragma once

#include "loader/mount_info.h"
#include "platform/file.h"
#include "protocol/protocol.h"

#include <cstdint>

namespace nimbrova {

// Describes the image at imagePath (a full path) and mounts it on the drive index.
// True when the adapter accepted the mount. Failures of the description have been shown
// to the user; a refusal of the adapter has not.
bool MountImage(os::Handle adapter, const char16_t* imagePath, std::int32_t driveIndex);

}  // namespace nimbrova
