// Start-up checks and elevation.
#pragma once

namespace nimbrova {

// True when the program may go on (the system can run it).
bool CheckSystemRequirements();
// True when the process runs with administrator rights.
bool IsUserAdministrator();
// Starts an elevated copy of this program with -xi:0, waits for it and returns its exit code.
unsigned RelaunchForInstall();
// Opens a page of the product's web site (a path below the site's address), a full
// address beginning with "http", or the site itself for null.
void OpenWebPage(const char* page);

}  // namespace nimbrova
