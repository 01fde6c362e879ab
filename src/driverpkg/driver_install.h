// Installing and removing the adapter's driver (-xi and -xu).
#pragma once

#include "ui/message_box.h"

#include <cstdint>

namespace nimbrova {

// The version of the driver in the package (the INF's DriverVer 2.2.2.0).
inline constexpr std::uint16_t kCurrentDriverVersion = 2220;

// The step of an installation that failed and the system's error code, so that the user
// can be told why the driver was not installed; step is null when nothing failed.
struct DriverFailure {
  const char* step = nullptr;
  std::uint32_t error = 0;
};

// Records a failed step in *failure (when given), unless an earlier one is there.
inline void RecordFailure(DriverFailure* failure, const char* step, std::uint32_t error) {
  if (failure != nullptr && failure->step == nullptr) {
    failure->step = step;
    failure->error = error;
  }
}

// The adapter's version number from a GetDriverVersion reply: the 16-bit number at
// offset 18 when the header's parameter is non-zero, else (major x 10 + minor) x 100 from
// the bytes at offsets 18 and 19, kept to 16 bits.
std::uint16_t AdapterVersionFromReply(std::uint32_t parameter, std::uint8_t byte18, std::uint8_t byte19);

// Brings the driver onto the machine or up to the current version. Returns 1 when it ran
// and 0 when it refused for lack of administrator rights (after its message box). Sets
// *restartRequired to 1 when the system needs a restart to finish, and fills *failure
// (when given) when the driver was to be installed and was not.
int InstallDriver(std::uint32_t* restartRequired, WindowHandle owner, DriverFailure* failure = nullptr);

// Takes the driver off the machine: unmounts every drive, removes the adapter's device
// nodes, the INF copies, the service, the driver file and the nodes of drives that are
// gone. Returns 1 when it ran and 0 when it refused for lack of administrator rights.
int UninstallDriver(std::uint32_t* restartRequired);

}  // namespace nimbrova
