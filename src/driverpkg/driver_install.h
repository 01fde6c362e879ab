// Installing and removing the adapter's driver.
#pragma once

#include "ui/message_box.h"

#include <cstdint>

namespace nimbrova {

// Sets *restartRequired to non-zero when the system needs a restart to finish.
void InstallDriver(std::uint32_t* restartRequired, WindowHandle owner);
void UninstallDriver(std::uint32_t* restartRequired);

}  // namespace nimbrova
