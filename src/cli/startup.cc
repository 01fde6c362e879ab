#include "cli/startup.h"

namespace nimbrova {

// Not built yet: the checks pass, nobody is an administrator, nothing is started.
bool CheckSystemRequirements() { return true; }
bool IsUserAdministrator() { return false; }
unsigned RelaunchForInstall() { return 0; }
void OpenWebPage(const char*) {}

}  // namespace nimbrova
