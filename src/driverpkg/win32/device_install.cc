// Installing the adapter on Windows: its root-enumerated device node of class
// SCSIAdapter (SetupAPI and the configuration manager), the driver installed on it by
// newdev's UpdateDriverForPlugAndPlayDevicesW, the INF copies in the driver store, and the
// kernel service the INF adds (the service control manager).
#include "driverpkg/device_install.h"

#include "driverpkg/driver_package.h"
#include "platform/win32/windows_lean.h"

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cwchar>
#include <iterator>

namespace nimbrova {

namespace {

// GUID_DEVCLASS_SCSIADAPTER, GUID_DEVCLASS_CDROM and GUID_DEVCLASS_VOLUME, spelled out so
// that no translation unit has to define the whole devguid.h set.
constexpr GUID kScsiAdapterClass = {0x4D36E97B, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kCdromClass = {0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kVolumeClass = {0x71A27CDD, 0x812A, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

constexpr wchar_t kHardwareId[] = L"root\\nimbrova";
constexpr wchar_t kDeviceName[] = L"SCSIAdapter";
constexpr wchar_t kServiceName[] = L"Nimbrova";
// The word the adapter puts into the instance ids of its drives.
constexpr wchar_t kDriveMarker[] = L"NIMBROVA";
constexpr char kAdministratorText[] = "You must be logged in as an administrator when installing/uninstalling driver.";

constexpr DWORD kInstallFlagForce = 0x1;        // INSTALLFLAG_FORCE (newdev.h)
constexpr DWORD kUninstallForceDelete = 0x1;    // SUOI_FORCEDELETE
constexpr DWORD kInstanceIdUnits = 200;         // MAX_DEVICE_ID_LEN
constexpr DWORD kHardwareIdBytes = 256;
constexpr DWORD kCatalogValueUnits = 32;
constexpr DWORD kServicePauseMs = 1000;
constexpr int kServiceStopPolls = 5;  // after the first pause: six seconds in all

using UpdateDriverForPlugAndPlayDevicesFunction = BOOL(WINAPI*)(HWND, LPCWSTR, LPCWSTR, DWORD, PBOOL);

#ifdef _WIN64
// The sizes the device-installation functions check in cbSize.
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(sizeof(SP_DEVINFO_LIST_DETAIL_DATA_W) == 560);
static_assert(sizeof(SP_REMOVEDEVICE_PARAMS) == 16);
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8);
static_assert(sizeof(SP_DEVINSTALL_PARAMS_W) == 584);
#endif

HWND OwnerWindow(WindowHandle owner) { return reinterpret_cast<HWND>(owner); }

// Removes one device node. A node whose instance id cannot be read is left alone.
void RemoveAdapterDevice(HDEVINFO set, SP_DEVINFO_DATA* device, std::uint32_t* restartRequired) {
  SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
  detail.cbSize = sizeof(detail);
  if (!::SetupDiGetDeviceInfoListDetailW(set, &detail)) return;
  wchar_t instanceId[kInstanceIdUnits];
  if (::CM_Get_Device_ID_ExW(device->DevInst, instanceId, kInstanceIdUnits, 0, detail.RemoteMachineHandle) !=
      CR_SUCCESS) {
    return;
  }
  SP_REMOVEDEVICE_PARAMS parameters{};
  parameters.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  parameters.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  parameters.Scope = DI_REMOVEDEVICE_GLOBAL;
  parameters.HwProfile = 0;
  // The parameters say what DIF_REMOVE does without any, a removal from every hardware
  // profile, so a SetupAPI that does not take them (Wine's) still removes the node.
  ::SetupDiSetClassInstallParamsW(set, device, &parameters.ClassInstallHeader, sizeof(parameters));
  if (!::SetupDiCallClassInstaller(DIF_REMOVE, set, device)) return;
  SP_DEVINSTALL_PARAMS_W installParameters{};
  installParameters.cbSize = sizeof(installParameters);
  if (::SetupDiGetDeviceInstallParamsW(set, device, &installParameters) &&
      (installParameters.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)) != 0) {
    *restartRequired = 1;
  }
}

}  // namespace

std::uint32_t FindAdapterDevices(std::uint32_t* restartRequired) {
  // Flags 0: every node of the class, also those that are not present.
  HDEVINFO set = ::SetupDiGetClassDevsW(&kScsiAdapterClass, nullptr, nullptr, 0);
  if (set == INVALID_HANDLE_VALUE) return 0;
  std::uint32_t count = 0;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    wchar_t ids[kHardwareIdBytes / sizeof(wchar_t) + 1] = {};
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(ids),
                                             kHardwareIdBytes, nullptr)) {
      continue;
    }
    if (::_wcsicmp(ids, kHardwareId) != 0) continue;
    if (restartRequired != nullptr) RemoveAdapterDevice(set, &device, restartRequired);
    ++count;
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return count;
}

void RemoveOemInfFiles() {
  PathBuffer path;
  const UINT windowsLength = ::GetWindowsDirectoryW(os::AsWide(path), MAX_PATH);
  if (windowsLength == 0 || windowsLength >= MAX_PATH) return;
  std::size_t length = windowsLength;
  if (path[length - 1] != u'\\' && !AppendToPath(path, &length, u"\\")) return;
  if (!AppendToPath(path, &length, u"inf\\")) return;
  const std::size_t nameAt = length;

  // Windows names its copies oemN.inf; Wine's SetupAPI keeps the package's own name.
  for (const char16_t* pattern : {u"oem*.inf", u"nimbrova.inf"}) {
    length = nameAt;
    path[length] = u'\0';
    if (!AppendToPath(path, &length, pattern)) return;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(os::AsWide(path), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      length = nameAt;
      path[length] = u'\0';
      if (!AppendToPath(path, &length, os::AsUtf16(found.cFileName))) continue;
      wchar_t catalog[kCatalogValueUnits] = {};
      ::GetPrivateProfileStringW(L"Version", L"CatalogFile", L"", catalog, kCatalogValueUnits, os::AsWide(path));
      // Compared with case: a copy that names the catalog otherwise is not this driver's.
      if (std::wcsncmp(catalog, os::AsWide(kCatalogFileName), std::size(kCatalogFileName) - 1) == 0) {
        ::SetupUninstallOEMInfW(found.cFileName, kUninstallForceDelete, nullptr);
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
}

bool UpdateAdapterDriver(const char16_t* infPath, std::uint32_t* restartRequired, WindowHandle owner,
                         DriverFailure* failure) {
  HMODULE newdev = ::LoadLibraryW(L"newdev.dll");
  if (newdev == nullptr) {
    RecordFailure(failure, "loading newdev.dll", ::GetLastError());
    return false;
  }
  const auto update = reinterpret_cast<UpdateDriverForPlugAndPlayDevicesFunction>(
      reinterpret_cast<void*>(::GetProcAddress(newdev, "UpdateDriverForPlugAndPlayDevicesW")));
  if (update == nullptr) {
    RecordFailure(failure, "finding UpdateDriverForPlugAndPlayDevicesW in newdev.dll", ::GetLastError());
    ::FreeLibrary(newdev);
    return false;
  }
  // Windows writes its answer whether or not a restart is needed; a restart that an
  // earlier step asked for is kept.
  BOOL restart = FALSE;
  const BOOL updated = update(OwnerWindow(owner), kHardwareId, os::AsWide(infPath), kInstallFlagForce, &restart);
  if (!updated) RecordFailure(failure, "installing the driver on the adapter's device node", ::GetLastError());
  if (restart) *restartRequired = 1;
  ::FreeLibrary(newdev);
  return updated != FALSE;
}

bool InstallAdapterDevice(const char16_t* infPath, std::uint32_t* restartRequired, WindowHandle owner,
                          DriverFailure* failure) {
  // REG_MULTI_SZ: the id, then the NUL of the list.
  wchar_t hardwareIds[MAX_PATH] = {};
  std::wcscpy(hardwareIds, kHardwareId);

  const std::uint32_t count = FindAdapterDevices(nullptr);
  if (count == 1) return UpdateAdapterDriver(infPath, restartRequired, owner, failure);
  if (count > 1) FindAdapterDevices(restartRequired);

  HDEVINFO set = ::SetupDiCreateDeviceInfoList(&kScsiAdapterClass, OwnerWindow(owner));
  if (set == INVALID_HANDLE_VALUE) {
    RecordFailure(failure, "creating a device information list", ::GetLastError());
    return false;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  const char* failedStep = nullptr;
  if (!::SetupDiCreateDeviceInfoW(set, kDeviceName, &kScsiAdapterClass, nullptr, OwnerWindow(owner), DICD_GENERATE_ID,
                                  &device)) {
    failedStep = "creating the adapter's device node";
  } else if (!::SetupDiSetDeviceRegistryPropertyW(
                 set, &device, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(hardwareIds),
                 static_cast<DWORD>((std::wcslen(hardwareIds) + 2) * sizeof(wchar_t)))) {
    failedStep = "setting the hardware id of the adapter's device node";
  } else if (!::SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device)) {
    failedStep = "registering the adapter's device node";
  }
  if (failedStep != nullptr) {
    RecordFailure(failure, failedStep, ::GetLastError());
    ::SetupDiDestroyDeviceInfoList(set);
    return false;
  }
  const bool updated = UpdateAdapterDriver(infPath, restartRequired, owner, failure);
  ::SetupDiDestroyDeviceInfoList(set);
  return updated;
}

int RemoveDriverService() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return 0;
  SC_HANDLE service = ::OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    ::CloseServiceHandle(manager);
    return 0;
  }
  SERVICE_STATUS status{};
  if (::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    ::Sleep(kServicePauseMs);
    bool queried = ::QueryServiceStatus(service, &status) != FALSE;
    for (int poll = 0; poll < kServiceStopPolls && queried && status.dwCurrentState == SERVICE_STOP_PENDING; ++poll) {
      ::Sleep(kServicePauseMs);
      queried = ::QueryServiceStatus(service, &status) != FALSE;
    }
  }
  // A service still stopping is deleted all the same; one already marked for deletion
  // goes at the next restart.
  const int result = !::DeleteService(service) && ::GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE ? 1 : 0;
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return result;
}

void DeleteInstalledDriverFile() {
  PathBuffer path;
  const UINT systemLength = ::GetSystemDirectoryW(os::AsWide(path), MAX_PATH);
  if (systemLength == 0 || systemLength >= MAX_PATH) return;
  std::size_t length = systemLength;
  if (AppendToPath(path, &length, u"\\drivers\\nimbrova.sys")) ::DeleteFileW(os::AsWide(path));
}

std::uint32_t RemovePhantomDrives() {
  std::uint32_t removed = 0;
  for (const GUID* deviceClass : {&kCdromClass, &kVolumeClass}) {
    HDEVINFO set = ::SetupDiGetClassDevsW(deviceClass, nullptr, nullptr, 0);
    if (set == INVALID_HANDLE_VALUE) continue;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
      // Only nodes that are not present: a working drive is left alone.
      ULONG status = 0;
      ULONG problem = 0;
      const CONFIGRET presence = ::CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0);
      if (presence != CR_NO_SUCH_DEVINST && presence != CR_NO_SUCH_VALUE) continue;
      wchar_t instanceId[kInstanceIdUnits];
      if (::CM_Get_Device_IDW(device.DevInst, instanceId, kInstanceIdUnits, 0) != CR_SUCCESS) continue;
      if (std::wcsstr(instanceId, kDriveMarker) == nullptr) continue;
      if (::SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) ++removed;
    }
    ::SetupDiDestroyDeviceInfoList(set);
  }
  return removed;
}

void ShowAdministratorError(WindowHandle owner) {
  ::MessageBoxA(OwnerWindow(owner), kAdministratorText, nullptr, MB_ICONERROR);
}

}  // namespace nimbrova
