// The decisions behind the start-up services, apart from the system calls that feed them.
#pragma once

#include "platform/process.h"

#include <cstdint>
#include <string>

namespace nimbrova {

enum class SystemVerdict {
  kSupported,
  kNeedsSha2Update,  // Windows 7 without the SHA-2 catalog support
  kNeedsOldRelease,  // an older Windows than 10 other than Windows 7
};

// Windows 10 and later run; Windows 7 runs when wintrust.dll offers the SHA-2 catalog
// function or cannot be loaded at all; every other version needs the older release.
SystemVerdict ClassifySystemVersion(std::uint32_t major, std::uint32_t minor, os::Sha2CatalogSupport sha2);

// The exit code with which an elevated install asks for a restart.
inline constexpr std::uint32_t kRestartExitCode = 100;

}  // namespace nimbrova
