// Installs or removes the test-bed driver as the function driver of a root-enumerated
// device node, through SetupAPI as a driver package installation does
// (tests/wine/check_driver.sh --pnp).
// Usage: pnp_install install INF   a node with hardware id root\nimbrova, then the INF's
//                                  driver for it (INSTALLFLAG_FORCE): the driver starts
//        pnp_install remove        removes every such node, then stops the service
//        pnp_install node HWID     a registered node with that hardware id and no driver:
//                                  what an installation that stopped half-way leaves
// Writes one line of what it did; exit code 0 on success, 1 on failure.
#include <windows.h>
#include <newdev.h>
#include <setupapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const GUID kScsiAdapterClass = {0x4D36E97B, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr wchar_t kHardwareId[] = L"root\\nimbrova";

int Fail(const char* step) {
  std::printf("%s failed: error %lu\n", step, GetLastError());
  return 1;
}

// A registered root-enumerated SCSI adapter node with one hardware id.
int CreateNode(const wchar_t* hardwareId) {
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&kScsiAdapterClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA node = {};
  node.cbSize = sizeof(node);
  if (!SetupDiCreateDeviceInfoW(set, L"SCSIAdapter", &kScsiAdapterClass, nullptr, nullptr, DICD_GENERATE_ID, &node)) {
    return Fail("SetupDiCreateDeviceInfo");
  }
  // REG_MULTI_SZ: the id, then the NUL of the list.
  std::wstring ids(hardwareId);
  ids.push_back(L'\0');
  if (!SetupDiSetDeviceRegistryPropertyW(set, &node, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.c_str()),
                                         static_cast<DWORD>((ids.size() + 1) * sizeof(wchar_t)))) {
    return Fail("SPDRP_HARDWAREID");
  }
  if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &node)) return Fail("DIF_REGISTERDEVICE");
  SetupDiDestroyDeviceInfoList(set);
  return 0;
}

int Install(const wchar_t* inf) {
  if (CreateNode(kHardwareId) != 0) return 1;
  BOOL reboot = FALSE;
  if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, L"root\\nimbrova", inf, INSTALLFLAG_FORCE, &reboot)) {
    return Fail("UpdateDriverForPlugAndPlayDevices");
  }
  // Wine's CM_Get_DevNode_Status reports no status bits, so whether the node started is
  // not asked here; the driver makes the names the checks use at load either way.
  std::printf("installed\n");
  return 0;
}

int Remove() {
  const HDEVINFO set = SetupDiGetClassDevsW(&kScsiAdapterClass, nullptr, nullptr, 0);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiGetClassDevs");
  SP_DEVINFO_DATA node = {};
  node.cbSize = sizeof(node);
  int removed = 0;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &node); ++i) {
    wchar_t ids[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &node, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(ids),
                                           sizeof(ids) - sizeof(wchar_t), nullptr) ||
        _wcsicmp(ids, L"root\\nimbrova") != 0) {
      continue;
    }
    if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &node)) return Fail("DIF_REMOVE");
    ++removed;
  }
  SetupDiDestroyDeviceInfoList(set);
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, L"nimbrova", SERVICE_STOP) : nullptr;
  SERVICE_STATUS status = {};
  if (service != nullptr && !ControlService(service, SERVICE_CONTROL_STOP, &status) &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    return Fail("ControlService");
  }
  std::printf("removed %d\n", removed);
  return removed > 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"install") == 0) return Install(argv[2]);
  if (argc == 2 && std::wcscmp(argv[1], L"remove") == 0) return Remove();
  if (argc == 3 && std::wcscmp(argv[1], L"node") == 0) {
    if (CreateNode(argv[2]) != 0) return 1;
    std::printf("node %ls\n", argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: pnp_install install INF | remove | node HWID\n");
  return 1;
}
