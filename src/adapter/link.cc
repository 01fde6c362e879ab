/*
 * Finds the virtual adapter among the SCSI ports and exchanges control requests with it.
 * FindAdapter tries the cached port first, then lists every DOS device name, keeps those starting
 * with "Scsi" whose target begins with a known adapter prefix, and asks OpenAdapter to confirm
 * each by Ping and record sizes. The first port that passes is stored in the file-wide cache, and
 * a cached port that no longer opens resets it to -1. SendControlRequest writes the header and
 * uses one buffer for both request and answer.
 */
#include "adapter/link.h"

#include "protocol/protocol.h"
#include "common/bytes.h"
#include "platform/text.h"
#include "common/strings.h"
#include "platform/device.h"
#include "platform/system.h"


namespace nimbrova {

namespace {

// The SCSI port number where the adapter was last found; -1 when unknown.
std::int32_t g_adapterNumberCache = -1;

// Units added to the name buffer per step; a 93000-unit list fails at 65535 and fits after one
// growth to 131070.
constexpr std::uint32_t kDosDeviceListGrowth = 65535;
constexpr std::uint32_t kTargetUnits = 128;

// Prefixes match with case ignored: 16 units cover "\Device\RaidPort" and 21 cover
// "\Device\Scsi\nimbrova", so any port number after them passes.
bool IsAdapterTarget(const char16_t* target) {
  return WideCompareNoCaseN(target, u"\\Device\\RaidPort", 16) == 0 ||
         WideCompareNoCaseN(target, u"\\Device\\Scsi\\nimbrova", 21) == 0;
}

// "Scsi" compared with case; stops at the name's NUL, so a short name is never overread.
bool HasScsiPrefix(const char16_t* name) {
  static constexpr char16_t kPrefix[] = u"Scsi";
  for (int i = 0; i < 4; ++i) {
    if (name[i] != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

bool SendControlRequest(os::Handle device, void* request, std::uint32_t totalLength,
                        std::uint32_t function, std::uint32_t parameter) {
  FillControlHeader(request, totalLength, function, parameter);
  std::uint32_t returned = 0;
  // The request is input and output at once, so the answer overwrites it and the buffer must hold
  // totalLength bytes.
  return os::DeviceIoControl(device, kControlIoctl, request, totalLength, request, totalLength,
                             &returned);
}

os::Handle OpenDevice(const char16_t* path) {
  const os::Handle handle = os::CreateFileW(path, os::kGenericRead,
                                            os::kFileShareRead | os::kFileShareWrite,
                                            os::kOpenExisting);
  if (handle != os::kInvalidHandle) return handle;
  return os::CreateFileW(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
}

os::Handle OpenAdapter(std::uint32_t portNumber) {
  char16_t path[32];
  // 32 units hold "\\.\Scsi" (8 units), at most 10 digits of a 32-bit number, the colon and the
  // NUL.
  FormatWide(path, 32, u"\\\\.\\Scsi%u:", portNumber);
  const os::Handle adapter = OpenDevice(path);
  if (adapter == os::kInvalidHandle) return os::kInvalidHandle;

  std::uint8_t ping[kPingLength] = {};
  std::uint8_t sizes[kGetRecordSizesLength] = {};
  // GetRecordSizes is sent only after Ping succeeds, and the sizes at bytes 16 and 20 must match
  // both records exactly.
  if (SendControlRequest(adapter, ping, kPingLength, kFunctionPing, 0) &&
      SendControlRequest(adapter, sizes, kGetRecordSizesLength, kFunctionGetRecordSizes, 0) &&
      LoadLE32(sizes + 16) == sizeof(MountRequest) && LoadLE32(sizes + 20) == sizeof(DriveInfo)) {
    return adapter;
  }
  // Another miniport's port, or an adapter of another generation.
  os::CloseHandle(adapter);
  return os::kInvalidHandle;
}

char16_t* ListDosDeviceNames() {
  std::uint32_t units = kDosDeviceListGrowth;
  auto* block = static_cast<char16_t*>(os::HeapAlloc(units * sizeof(char16_t), false));
  if (block == nullptr) return nullptr;
  for (;;) {
    // With a null name QueryDosDeviceW lists all names; a 0 result with insufficient buffer means
    // grow and retry, while any other error gives null.
    if (os::QueryDosDeviceW(nullptr, block, units) != 0) return block;
    // The bound keeps units + 65535 at most 0x7FFFFFFF, so the byte count units * 2 still fits in
    // 32 bits.
    if (os::GetLastError() != os::kErrorInsufficientBuffer || units > 0xFFFFFFFFu / 2 - kDosDeviceListGrowth) {
      os::HeapFree(block);
      return nullptr;
    }
    units += kDosDeviceListGrowth;
    auto* grown = static_cast<char16_t*>(os::HeapReAlloc(block, units * sizeof(char16_t)));
    // After a failed reallocation the old block is still owned here and must be freed.
    if (grown == nullptr) {
      os::HeapFree(block);
      return nullptr;
    }
    block = grown;
  }
}

os::Handle FindAdapter() {
  // The cached port is opened directly without listing names; if it no longer passes OpenAdapter,
  // the cache is cleared and the full search runs.
  if (g_adapterNumberCache != -1) {
    const os::Handle cached = OpenAdapter(static_cast<std::uint32_t>(g_adapterNumberCache));
    if (cached != os::kInvalidHandle) return cached;
    g_adapterNumberCache = -1;
  }
  char16_t* names = ListDosDeviceNames();
  if (names == nullptr) return os::kInvalidHandle;
  os::Handle adapter = os::kInvalidHandle;
  // The list is NUL-separated names ended by an empty one, so each step skips a name and its NUL.
  for (const char16_t* name = names; *name != u'\0'; name += WideLength(name) + 1) {
    if (!HasScsiPrefix(name)) continue;
    const int port = WideToInt(name + 4);
    char16_t target[kTargetUnits] = {};
    // A failed query returns 0 and is skipped, as are very short targets.
    if (os::QueryDosDeviceW(name, target, kTargetUnits) <= 16) continue;
    if (!IsAdapterTarget(target)) continue;
    adapter = OpenAdapter(static_cast<std::uint32_t>(port));
    // The first port that passes ends the search and is cached for the next call; failing
    // candidates were already closed by OpenAdapter.
    if (adapter != os::kInvalidHandle) {
      g_adapterNumberCache = port;
      break;
    }
  }
  os::HeapFree(names);
  return adapter;
}

void UnmountAllDrives(os::Handle adapter) {
  // A handle is found and closed here only when the caller passed the invalid one; a caller's own
  // handle stays open.
  const bool own = adapter == os::kInvalidHandle;
  if (own) {
    adapter = FindAdapter();
    if (adapter == os::kInvalidHandle) return;
  }
  std::uint8_t request[kUnmountAllLength] = {};
  SendControlRequest(adapter, request, kUnmountAllLength, kFunctionUnmountAll, 0);
  if (own) os::CloseHandle(adapter);
}

std::int32_t GetAdapterNumberCache() { return g_adapterNumberCache; }
void SetAdapterNumberCache(std::int32_t portNumber) { g_adapterNumberCache = portNumber; }

}  // namespace nimbrova
