// Internal to the Linux back end: how CreateFileW reaches a device.
#pragma once

#include "platform/file.h"

namespace nimbrova::os {

// Opens the device of a "\\.\NAME" path; name points just past the "\\.\" prefix
// (for example "Scsi0:" or "E:"). Returns kInvalidHandle and sets the last error on
// failure, as CreateFileW does.
Handle OpenDevicePath(const char16_t* name);

}  // namespace nimbrova::os
