// Processes, rights and the shell: the system version, the administrator test, starting
// an elevated copy of a program, and opening a web address in the user's browser.
#pragma once

#include <cstdint>

namespace nimbrova::os {

// GetVersionExW: true and the major and minor version on Windows; false where the
// program does not depend on the system's version (Linux).
bool GetSystemVersion(std::uint32_t* major, std::uint32_t* minor);

// Whether wintrust.dll offers the SHA-2 catalog function (CryptCATAdminAcquireContext2).
enum class Sha2CatalogSupport { kLibraryMissing, kFunctionMissing, kPresent };
Sha2CatalogSupport ProbeSha2CatalogSupport();

// Windows: the calling thread's token is a member of the built-in Administrators group.
// Linux: the effective user id is 0.
bool IsUserAnAdministrator();

// Starts program with parameters (arguments separated by blanks) with administrator
// rights and waits for it: on Windows through ShellExecuteExW ("runas" from Vista on,
// "open" before); on Linux directly when already root, else through sudo, with its
// standard output sent to standard error (it stands for a copy in a console of its own).
// False when it could not be started (the elevation was refused); else its exit code.
bool RunElevatedAndWait(const char16_t* program, const char16_t* parameters, std::uint32_t* exitCode);

// Asks the system to open an address (ShellExecuteA "open" on Windows; xdg-open on
// Linux, not waited for). False when there is nothing to ask.
bool OpenAddressInBrowser(const char* address);

}  // namespace nimbrova::os
