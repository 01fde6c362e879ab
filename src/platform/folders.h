// The folders the system keeps for programs' own data, in the terms of the Windows shell
// (CSIDL values).
#pragma once

#include "platform/file.h"

#include <cstdint>

namespace nimbrova::os {

// Application data common to all users, and the user's own (roaming) application data.
inline constexpr std::uint32_t kCsidlCommonAppData = 0x23;
inline constexpr std::uint32_t kCsidlAppData = 0x1A;

// The path of a special folder, without a trailing separator, into path (kMaxPath units,
// NUL-terminated); false when the system has none.
//
// On Windows, SHGetSpecialFolderLocation and SHGetPathFromIDListW. On Linux, the common
// folder is $NIMBROVA_ROOT/cache when the system root is set by that variable (created
// when missing), else /var/cache, and it counts only when it exists and this process may
// write to it; the user's folder is $XDG_CACHE_HOME, else ~/.cache (created when missing).
bool GetSpecialFolderPath(std::uint32_t csidl, char16_t (&path)[kMaxPath]);

}  // namespace nimbrova::os
