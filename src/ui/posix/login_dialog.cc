// Linux has no network shares named "\\server\share": nothing to log on to.
#include "ui/login_dialog.h"

namespace nimbrova {

bool RunLoginDialog(const char16_t* /*path*/, os::Handle* /*file*/) { return false; }

}  // namespace nimbrova
