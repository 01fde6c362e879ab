// The system's side of installing the adapter: its device nodes, the copies of its INF in
// the driver store, its service and driver file. One back end per system: win32/ drives
// SetupAPI, newdev and the service control manager; posix/ keeps the same records under
// the system root's state/ folder and runs nimbrova-adapter as the service
// (docs/driver.md).
#pragma once

#include "driverpkg/driver_install.h"
#include "ui/message_box.h"

#include <cstdint>

namespace nimbrova {

// The device nodes of class SCSIAdapter, present or not, whose first hardware id is
// root\nimbrova without regard to case. With a flag pointer each of them is removed as
// well, and the flag set to 1 when the system needs a restart to finish a removal.
std::uint32_t FindAdapterDevices(std::uint32_t* restartRequired);

// Uninstalls every copy of this driver's INF from the driver store: the oem*.inf files
// whose [Version] CatalogFile begins with "nimbrova.cat" (compared with case).
void RemoveOemInfFiles();

// Installs the INF at infPath on the adapter's device node: the one node gets the driver
// by a forced update; with none, or more than one (all removed first), a new node is
// made. False, with the failed step in *failure, when the driver was not installed.
bool InstallAdapterDevice(const char16_t* infPath, std::uint32_t* restartRequired, WindowHandle owner,
                          DriverFailure* failure);

// Installs the INF at infPath on every device node with the adapter's hardware id, forced
// over what they have; the restart flag is set when the system needs a restart to finish.
bool UpdateAdapterDriver(const char16_t* infPath, std::uint32_t* restartRequired, WindowHandle owner,
                         DriverFailure* failure);

// Stops and deletes the driver's service. Returns 1 when the service could not be taken
// away before a restart (Windows has marked it for deletion), else 0.
int RemoveDriverService();

// Deletes the installed driver file; a file that is missing or in use stays.
void DeleteInstalledDriverFile();

// Removes the device nodes of the adapter's drives that are no longer present; returns
// how many.
std::uint32_t RemovePhantomDrives();

// The message for a user who is not an administrator, in the system's message box:
// "You must be logged in as an administrator when installing/uninstalling driver.".
void ShowAdministratorError(WindowHandle owner);

}  // namespace nimbrova
