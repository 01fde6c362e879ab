#include "driverpkg/driver_install.h"

namespace nimbrova {

// Not built yet: nothing is installed or removed.
void InstallDriver(std::uint32_t*, WindowHandle) {}
void UninstallDriver(std::uint32_t*) {}

}  // namespace nimbrova
