// Processes on Windows: version query, Administrators membership, ShellExecute.
#include "platform/process.h"

#include "platform/win32/windows_lean.h"

#include <shellapi.h>

namespace nimbrova::os {

bool GetSystemVersion(std::uint32_t* major, std::uint32_t* minor) {
  // The manifest declares the systems up to Windows 10, so the true version is reported.
  OSVERSIONINFOW version{};
  // GetVersionExW reads this size field to know which structure it was given; 276 bytes is the
  // plain OSVERSIONINFOW.
  version.dwOSVersionInfoSize = sizeof(version);
  static_assert(sizeof(OSVERSIONINFOW) == 276);
  if (!::GetVersionExW(&version)) return false;
  if (major != nullptr) *major = version.dwMajorVersion;
  if (minor != nullptr) *minor = version.dwMinorVersion;
  return true;
}

Sha2CatalogSupport ProbeSha2CatalogSupport() {
  // Loads wintrust.dll only to see whether it exports CryptCATAdminAcquireContext2 and then
  // unloads it, telling a missing library apart from a missing function.
  HMODULE wintrust = ::LoadLibraryA("wintrust.dll");
  if (wintrust == nullptr) return Sha2CatalogSupport::kLibraryMissing;
  const bool present = ::GetProcAddress(wintrust, "CryptCATAdminAcquireContext2") != nullptr;
  ::FreeLibrary(wintrust);
  return present ? Sha2CatalogSupport::kPresent : Sha2CatalogSupport::kFunctionMissing;
}

bool IsUserAnAdministrator() {
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  // Builds the SID of the builtin Administrators group; CheckTokenMembership with a null token
  // checks the calling thread's token, and a failed query counts as not a member.
  if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                  0, 0, 0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  const bool answered = ::CheckTokenMembership(nullptr, administrators, &member) != FALSE;
  ::FreeSid(administrators);
  return answered && member != FALSE;
}

bool RunElevatedAndWait(const char16_t* program, const char16_t* parameters, std::uint32_t* exitCode) {
  if (exitCode != nullptr) *exitCode = 0;
  std::uint32_t major = 0;
  GetSystemVersion(&major, nullptr);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  execute.fMask = SEE_MASK_NOCLOSEPROCESS;
  execute.hwnd = nullptr;
  // Version 6 and later use the runas verb, which asks for elevation; older systems just open the
  // program. If the version query fails, major stays 0 and open is used.
  execute.lpVerb = major >= 6 ? L"runas" : L"open";
  execute.lpFile = AsWide(program);
  execute.lpParameters = AsWide(parameters);
  execute.lpDirectory = nullptr;
  execute.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&execute)) return false;
  // Even with SEE_MASK_NOCLOSEPROCESS the handle can be null; then there is no wait and *exitCode
  // stays 0.
  if (execute.hProcess != nullptr) {
    ::WaitForSingleObject(execute.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(execute.hProcess, &code) && exitCode != nullptr) *exitCode = code;
    ::CloseHandle(execute.hProcess);
  }
  return true;
}

bool OpenAddressInBrowser(const char* address) {
  ::ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOW);
  return true;
}

}  // namespace nimbrova::os
