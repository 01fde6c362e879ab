// The Login dialog: credentials for a network share that refused to open an image. It
// connects to the folder that holds the image with the user's name and password and
// opens the image again. Windows only; elsewhere no dialog is shown.
#pragma once

#include "platform/file.h"

#include <string>

namespace nimbrova {

// The server of a share path "\\server\share\...": the characters after the two leading
// backslashes up to the next backslash, empty when there is no further backslash, at
// most 127 units.
std::u16string ShareServerName(const char16_t* path);

// The folder the connection is made to: the path cut before its last backslash, at most
// 255 units (empty when it has no backslash).
std::u16string ShareConnectionName(const char16_t* path);

// Shows the dialog for path. True when it connected: *file is then the handle of the
// image opened again for reading (the invalid handle value when that failed too); false
// when the user cancelled, or on a system without the dialog.
bool RunLoginDialog(const char16_t* path, os::Handle* file);

}  // namespace nimbrova
