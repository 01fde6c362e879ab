// Start-up checks and elevation. OpenWebPage is in ui/web_page.h.
#pragma once

namespace nimbrova {

// True when the program may go on (the system can run it).
bool CheckSystemRequirements();
// True when the process runs with administrator rights.
bool IsUserAdministrator();
// Starts an elevated copy of this program with -xi:0, waits for it and returns its exit code.
unsigned RelaunchForInstall();

}  // namespace nimbrova
