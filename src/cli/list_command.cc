#include "cli/list_command.h"

namespace nimbrova {

// Not built yet: lists nothing.
void ListDrives() {}

}  // namespace nimbrova
