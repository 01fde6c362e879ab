// ISZ images: an ISO image stored as equally sized chunks, each one zeros, stored as it
// is, or compressed with zlib or bzip2. The loader reads the 64-byte header and the chunk
// pointer table and describes where every chunk lies; the adapter decompresses them.
#pragma once

#include "protocol/protocol.h"

#include <cstdint>

namespace nimbrova {

// The loader of ISZ images (loader contract of loader/loader.h): 0 on success, 6 for a
// refused or unreadable image, 2 when memory runs out, or FormatOpenError's result when
// the file cannot be opened.
int LoadIszImage(MountInfo* info, const char16_t* path, char16_t* errorText);

}  // namespace nimbrova
