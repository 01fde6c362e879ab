#include "cli/drive_command.h"

namespace nimbrova {

// Not built yet: understands no designation and does nothing.
bool ParseDriveDesignation(const char16_t*, std::int32_t*) { return false; }
int RunDriveCommand(bool, std::int32_t, const char16_t*) { return 1; }

}  // namespace nimbrova
