/*
 * Binds the CommandOperations seam to the program's real work: each override forwards to the free
 * function of the same name, and RealOperations hands out one shared instance.
 */
#include "cli/drive_command.h"
#include "cli/list_command.h"
#include "cli/operations.h"
#include "cli/startup.h"
#include "driverpkg/driver_install.h"

namespace nimbrova {
namespace {

// The operations the program really runs: each forwards to the free function of the
// same name.
class RealCommandOperations final : public CommandOperations {
 public:
  // The nimbrova:: qualification is needed: an unqualified name inside the class would find the
  // member itself and call it again without end.
  bool CheckSystemRequirements() override { return nimbrova::CheckSystemRequirements(); }
  bool IsUserAdministrator() override { return nimbrova::IsUserAdministrator(); }
  void ListDrives() override { nimbrova::ListDrives(); }
  bool ParseDriveDesignation(const char16_t* designation, std::int32_t* driveIndex) override {
    return nimbrova::ParseDriveDesignation(designation, driveIndex);
  }
  int RunDriveCommand(bool mount, std::int32_t driveIndex, const char16_t* imagePath) override {
    return nimbrova::RunDriveCommand(mount, driveIndex, imagePath);
  }
  void InstallDriver(std::uint32_t* restartRequired, WindowHandle owner, DriverFailure* failure) override {
    nimbrova::InstallDriver(restartRequired, owner, failure);
  }
  void UninstallDriver(std::uint32_t* restartRequired) override {
    nimbrova::UninstallDriver(restartRequired);
  }
};

}  // namespace

CommandOperations& RealOperations() {
  // A function-local static, built on the first call and kept until exit; each call returns the
  // same object.
  static RealCommandOperations operations;
  return operations;
}

}  // namespace nimbrova
