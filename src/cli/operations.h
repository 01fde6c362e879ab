// The operations the command line routes to. The argument walk calls them through this
// seam, so that it can be tested with a recording fake; RealOperations() gives the ones
// the program uses.
#pragma once

#include "driverpkg/driver_install.h"
#include "ui/message_box.h"

#include <cstdint>

namespace nimbrova {

class CommandOperations {
 public:
  virtual ~CommandOperations() = default;
  virtual bool CheckSystemRequirements() = 0;
  virtual bool IsUserAdministrator() = 0;
  virtual void ListDrives() = 0;
  // True when the designation was understood and driveIndex set; false leaves it unchanged.
  virtual bool ParseDriveDesignation(const char16_t* designation, std::int32_t* driveIndex) = 0;
  // imagePath is null when no path was given.
  virtual int RunDriveCommand(bool mount, std::int32_t driveIndex, const char16_t* imagePath) = 0;
  // failure is filled when the driver was to be installed and was not.
  virtual void InstallDriver(std::uint32_t* restartRequired, WindowHandle owner, DriverFailure* failure) = 0;
  virtual void UninstallDriver(std::uint32_t* restartRequired) = 0;
};

CommandOperations& RealOperations();

}  // namespace nimbrova
