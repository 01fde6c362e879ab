// Sends the test-bed driver requests that nimbrovacmd never sends: malformed headers,
// drive indexes it does not have, mount descriptions it must refuse, and a few it must
// accept, each followed by the check that the adapter still answers a ping.
// Usage: adapter_probe IMAGE [LETTER]
//   IMAGE   a file the accepted mounts describe (its handle is passed as imageFile)
//   LETTER  the drive letter of drive 1: its device must answer a ping and its SCSI
//           address, and nothing else
// Writes "ok CASE" or "FAIL CASE: ..." per case; exit code 0 when every case passed, 1
// when one failed, 2 when there is no adapter.
#include "protocol/protocol.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

using namespace nimbrova;

namespace {

// Passed unchanged to DeviceIoControl in RunDriveCases to ask the drive's device for its SCSI
// address.
constexpr DWORD kIoctlScsiGetAddress = 0x41018;
// Expect takes 0 to mean success rather than an error code. This works because Exchange never
// returns 0 for a failed request.
constexpr DWORD kSucceeds = 0;  // the expected error of a request that must succeed

// Counted by Report. It decides both the final "N failed" line and the exit code.
int g_failures = 0;

// Prints one line per check. Only failures add to g_failures.
void Report(const char* name, bool ok, const char* detail) {
  if (ok) {
    std::printf("ok %s\n", name);
  } else {
    std::printf("FAIL %s: %s\n", name, detail);
    ++g_failures;
  }
}

// Read access with read and write sharing, so opening does not require exclusive use of the
// device.
HANDLE OpenPath(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The adapter as the client finds it: a ScsiN: name whose target is the driver's device.
HANDLE OpenAdapter() {
  // Without a device name, QueryDosDeviceW fills the buffer with every DOS name, each terminated
  // by a zero, with one more zero at the end. If the call fails, for example because the buffer is
  // too small, it counts as no adapter.
  std::vector<wchar_t> names(65536);
  if (QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size())) == 0) return INVALID_HANDLE_VALUE;
  for (const wchar_t* name = names.data(); *name != 0; name += std::wcslen(name) + 1) {
    // The target must start with the 21 characters of "\Device\Scsi\nimbrova". Other ScsiN names,
    // such as other adapters, are passed over.
    if (std::wcsncmp(name, L"Scsi", 4) != 0) continue;
    wchar_t target[256] = {};
    if (QueryDosDeviceW(name, target, 256) == 0 || std::wcsncmp(target, L"\\Device\\Scsi\\nimbrova", 21) != 0) {
      continue;
    }
    wchar_t path[64];
    // For example, "Scsi2:" becomes "\\.\Scsi2:".
    std::swprintf(path, 64, L"\\\\.\\%ls", name);
    // The first matching name is used, and any later ones are ignored.
    return OpenPath(path);
  }
  return INVALID_HANDLE_VALUE;
}

// One exchange; returns 0 on success, else the error.
DWORD Exchange(HANDLE device, DWORD code, void* buffer, DWORD inLength, DWORD outLength) {
  DWORD returned = 0;
  // One buffer carries both the request and the reply. With inLength 0, no input pointer is
  // passed.
  if (DeviceIoControl(device, code, inLength != 0 ? buffer : nullptr, inLength, buffer, outLength, &returned,
                      nullptr)) {
    return 0;
  }
  const DWORD error = GetLastError();
  // A failure that leaves the last error at 0 is reported as ERROR_GEN_FAILURE, so it can never
  // pass as success.
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

// The detail text is always built, but Report prints it only when the check fails.
void Expect(const char* name, DWORD error, DWORD expected) {
  char detail[96];
  std::snprintf(detail, sizeof(detail), "error %lu, expected %s %lu", static_cast<unsigned long>(error),
                expected == kSucceeds ? "success," : "error", static_cast<unsigned long>(expected));
  Report(name, expected == kSucceeds ? error == 0 : error == expected, detail);
}

// Sends a header-only request of kPingLength with parameter 0. It is used after every case to show
// that the adapter still answers.
bool Ping(HANDLE device) {
  std::uint8_t ping[kPingLength] = {};
  FillControlHeader(ping, kPingLength, kFunctionPing, 0);
  return Exchange(device, kControlIoctl, ping, kPingLength, kPingLength) == 0;
}

// A request as the client makes it, which a case then spoils.
struct RawCase {
  const char* name;
  std::uint32_t function;
  std::uint32_t length;      // the whole request as the header describes it
  std::uint32_t sent;        // bytes actually sent; 0: length
  std::uint32_t outLength;   // 0: as sent
  std::uint32_t magic;
  std::uint32_t parameter;
  DWORD expected;
};

// Each case departs from a valid request in a single way. Index 8 is the out-of-range drive for
// query, unmount and mount. The configuration case gets its count from RunRawCases.
constexpr RawCase kRawCases[] = {
    {"short buffer", kFunctionPing, kPingLength, 8, 0, kControlMagic, 0, ERROR_INVALID_PARAMETER},
    {"bad magic", kFunctionPing, kPingLength, 0, 0, 0xABCD9528u, 0, ERROR_INVALID_PARAMETER},
    {"payload length beyond the buffer", kFunctionPing, 64, 16, 0, kControlMagic, 0, ERROR_INVALID_PARAMETER},
    {"output shorter than the request", kFunctionGetDriveCount, kGetDriveCountLength, 0, 8, kControlMagic, 0,
     ERROR_INVALID_PARAMETER},
    {"wrong length for the function", kFunctionGetRecordSizes, 20, 0, 0, kControlMagic, 0, ERROR_INVALID_PARAMETER},
    {"unused function 7", 7, 16, 0, 0, kControlMagic, 0, ERROR_INVALID_FUNCTION},
    {"unknown function 0x100", 0x100, 32, 0, 0, kControlMagic, 0, ERROR_INVALID_FUNCTION},
    {"query of a drive it does not have", kFunctionQueryDrive, kQueryDriveLength, 0, 0, kControlMagic, 8,
     ERROR_INVALID_PARAMETER},
    {"unmount of a drive it does not have", kFunctionUnmount, kUnmountLength, 0, 0, kControlMagic, 8,
     ERROR_INVALID_PARAMETER},
    {"more than nine drives", kFunctionSetDriveConfiguration, kSetDriveConfigurationLength, 0, 0, kControlMagic, 0,
     ERROR_INVALID_PARAMETER},
    {"mount on a drive it does not have", kFunctionMount, kMountLength, 0, 0, kControlMagic, 8,
     ERROR_INVALID_PARAMETER},
};

void RunRawCases(HANDLE adapter) {
  for (const RawCase& c : kRawCases) {
    // The buffer is at least 64 bytes long. So "payload length beyond the buffer" can describe 64
    // bytes while sending 16, without reading past the vector.
    std::vector<std::uint8_t> request(c.length < 64 ? 64 : c.length);
    FillControlHeader(request.data(), c.length, c.function, c.parameter);
    // The header is filled first, and then its first four bytes are overwritten with the case's
    // magic, in host byte order.
    std::memcpy(request.data(), &c.magic, 4);
    // Byte 16 set to 10 is one past the nine drives the case's name allows.
    if (c.function == kFunctionSetDriveConfiguration) request[16] = 10;
    // For example, "output shorter than the request" sends kGetDriveCountLength bytes but leaves
    // room for only 8 in reply.
    const DWORD sent = c.sent != 0 ? c.sent : c.length;
    Expect(c.name, Exchange(adapter, kControlIoctl, request.data(), sent, c.outLength != 0 ? c.outLength : sent),
           c.expected);
    // A missing ping is a second failure line under the same case name.
    if (!Ping(adapter)) Report(c.name, false, "no ping answered afterwards");
  }
}

// The blocks of a mount description, in this process's memory.
struct Blocks {
  std::uint8_t extents[sizeof(ExtentTable) + 2 * sizeof(Extent)] = {};
  // A 4-byte header plus three 11-byte descriptors gives 37 bytes, length field 35. badToc is 14
  // bytes with length field 12, which is not a whole number of descriptors.
  std::uint8_t toc[4 + 3 * 11] = {};
  std::uint8_t badToc[4 + 10] = {};
  // Used, still zeroed, as the chunk table of the ISZ cases and as the source table of the
  // multi-file case.
  std::uint8_t chunks[4 * sizeof(ChunkEntry)] = {};
};

// Writes extent `index`: Mode 1 sectors of 2048 bytes, covering sectors from `first` up to but not
// including `end`, starting at byte `offset` of the file. Fields are little-endian at the struct's
// offsets.
void SetExtent(std::uint8_t* table, unsigned index, std::uint32_t first, std::uint32_t end, std::uint64_t offset) {
  std::uint8_t* extent = table + sizeof(ExtentTable) + index * sizeof(Extent);
  extent[offsetof(Extent, sectorMode)] = kSectorModeMode1;
  StoreLE32(extent + offsetof(Extent, firstSector), first);
  StoreLE32(extent + offsetof(Extent, endSector), end);
  StoreLE32(extent + offsetof(Extent, bytesPerSector), 2048);
  StoreLE64(extent + offsetof(Extent, fileOffset), offset);
}

using Spoil = void (*)(MountRequest&, Blocks&);

struct MountCase {
  const char* name;
  Spoil spoil;
  DWORD expected;
};

// A pointer in this process, widened to the 64-bit form the mount description carries.
std::uint64_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The first two cases must be accepted and every later one refused. So the second case is the
// mount that the QueryDrive check at the end expects to find.
const MountCase kMountCases[] = {
    {"plain image", [](MountRequest&, Blocks&) {}, kSucceeds},
    {"with extent table and full TOC",
     [](MountRequest& r, Blocks& b) {
       r.info.extentTable = Address(b.extents);
       r.info.fullToc = Address(b.toc);
     },
     kSucceeds},
    {"empty image path", [](MountRequest& r, Blocks&) { r.info.imagePath[0] = 0; }, ERROR_INVALID_PARAMETER},
    {"image path without its end",
     [](MountRequest& r, Blocks&) {
       // Fills every unit, so the path has no terminating zero anywhere.
       for (char16_t& unit : r.info.imagePath) unit = u'x';
     },
     ERROR_INVALID_PARAMETER},
    {"image kind 2", [](MountRequest& r, Blocks&) { r.info.imageKind = 2; }, ERROR_INVALID_PARAMETER},
    {"no sectors", [](MountRequest& r, Blocks&) { r.info.sectorCount = 0; }, ERROR_INVALID_PARAMETER},
    {"too many sectors", [](MountRequest& r, Blocks&) { r.info.sectorCount = kMaxDiscSectors + 1; },
     ERROR_INVALID_PARAMETER},
    {"another process",
     [](MountRequest& r, Blocks&) { r.info.processId = GetCurrentProcessId() + 4; }, ERROR_ACCESS_DENIED},
    {"no image file", [](MountRequest& r, Blocks&) { r.info.imageFile = 0; }, ERROR_INVALID_PARAMETER},
    {"handle that is not open", [](MountRequest& r, Blocks&) { r.info.imageFile = 0x7FF0; }, ERROR_INVALID_HANDLE},
    {"extent table out of reach", [](MountRequest& r, Blocks&) { r.info.extentTable = 0x10; }, ERROR_NOACCESS},
    {"extent count 0",
     [](MountRequest& r, Blocks& b) {
       StoreLE16(b.extents, 0);
       r.info.extentTable = Address(b.extents);
     },
     ERROR_INVALID_PARAMETER},
    {"extent count past 4096",
     [](MountRequest& r, Blocks& b) {
       StoreLE16(b.extents, 4097);
       r.info.extentTable = Address(b.extents);
     },
     ERROR_INVALID_PARAMETER},
    {"extent past the disc",
     [](MountRequest& r, Blocks& b) {
       // Extent 1 ends one sector past sectorCount.
       SetExtent(b.extents, 1, 16, r.info.sectorCount + 1, 16 * 2048);
       r.info.extentTable = Address(b.extents);
     },
     ERROR_INVALID_PARAMETER},
    {"extent past the end of the file",
     [](MountRequest& r, Blocks& b) {
       // Shifting extent 1 to offset 17*2048 puts its last sector exactly one sector beyond the
       // file. For example, with 100 sectors, extent 1 would end at byte 101*2048.
       SetExtent(b.extents, 1, 16, r.info.sectorCount, 17 * 2048);
       r.info.extentTable = Address(b.extents);
     },
     ERROR_INVALID_PARAMETER},
    {"full TOC of a broken length",
     [](MountRequest& r, Blocks& b) { r.info.fullToc = Address(b.badToc); }, ERROR_INVALID_PARAMETER},
    {"ISZ without a chunk table", [](MountRequest& r, Blocks&) { r.info.imageKind = kImageKindIsz; },
     ERROR_INVALID_PARAMETER},
    {"ISZ with too many chunks",
     [](MountRequest& r, Blocks& b) {
       r.info.imageKind = kImageKindIsz;
       // The ISZ fields are written into the raw kindData bytes at the offsets of IszKindData.
       StoreLE64(r.info.kindData + offsetof(IszKindData, chunkTable), Address(b.chunks));
       StoreLE32(r.info.kindData + offsetof(IszKindData, chunkCount), kMaxIszChunks + 1);
       StoreLE32(r.info.kindData + offsetof(IszKindData, chunkSize), 65536);
     },
     ERROR_INVALID_PARAMETER},
    {"ISZ chunk table out of reach",
     [](MountRequest& r, Blocks&) {
       r.info.imageKind = kImageKindIsz;
       StoreLE64(r.info.kindData + offsetof(IszKindData, chunkTable), 0x10);
       StoreLE32(r.info.kindData + offsetof(IszKindData, chunkCount), 4);
       StoreLE32(r.info.kindData + offsetof(IszKindData, chunkSize), 65536);
     },
     ERROR_NOACCESS},
    {"several files with 100 sources",
     [](MountRequest& r, Blocks& b) {
       // A valid extent table is given, so the refusal comes from the source count of kMaxSources
       // + 1.
       r.info.imageKind = kImageKindMultiFile;
       r.info.extentTable = Address(b.extents);
       StoreLE64(r.info.kindData + offsetof(MultiFileKindData, sourceTable), Address(b.chunks));
       StoreLE32(r.info.kindData + offsetof(MultiFileKindData, sourceCount), kMaxSources + 1);
     },
     ERROR_INVALID_PARAMETER},
};

// Mounts on drive index 0 built from a valid description of `image` (sectors of 2048
// bytes), each spoilt by its case; then QueryDrive must show the last accepted one.
void RunMountCases(HANDLE adapter, const wchar_t* imagePath) {
  // One handle serves every case. Its value is sent as imageFile, which the driver is expected to
  // resolve in this process.
  const HANDLE image = CreateFileW(imagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size = {};
  // At least 17 sectors are needed because the default second extent starts at sector 16 and must
  // hold at least one sector.
  if (image == INVALID_HANDLE_VALUE || !GetFileSizeEx(image, &size) || size.QuadPart < 17 * 2048) {
    Report("mount cases", false, "cannot open the image, or it has fewer than 17 sectors");
    return;
  }
  // A trailing partial sector is dropped by the division.
  const auto sectors = static_cast<std::uint32_t>(size.QuadPart / 2048);
  for (const MountCase& c : kMountCases) {
    // A fresh request and fresh blocks each time, so one case's spoiling never reaches the next.
    MountRequest request = {};
    Blocks blocks;
    // At most kImagePathUnits - 1 units are copied, so the zeroed request keeps a terminator.
    std::wcsncpy(reinterpret_cast<wchar_t*>(request.info.imagePath), imagePath, kImagePathUnits - 1);
    request.info.processId = GetCurrentProcessId();
    request.info.threadId = GetCurrentThreadId();
    request.info.imageFile = reinterpret_cast<std::uintptr_t>(image);
    request.info.reserved1 = 1;
    request.info.mediaType = kMediaTypeCd;
    request.info.imageKind = kImageKindSingleFile;
    request.info.sessionCount = 1;
    request.info.sectorCount = sectors;
    // The two extents map sectors 0 to 15 from byte 0 and the rest from 16*2048, so together they
    // cover the image as one linear file.
    StoreLE16(blocks.extents, 2);
    SetExtent(blocks.extents, 0, 0, 16, 0);
    SetExtent(blocks.extents, 1, 16, sectors, 16 * 2048);
    StoreBE16(blocks.toc, sizeof(blocks.toc) - 2);
    // In the full TOC format, bytes 2 and 3 are the first and last session numbers: here session 1
    // only.
    blocks.toc[2] = 1;
    blocks.toc[3] = 1;
    StoreBE16(blocks.badToc, sizeof(blocks.badToc) - 2);
    // The spoil runs after the defaults and before the header is filled, so no case can disturb
    // the header.
    c.spoil(request, blocks);
    FillControlHeader(&request, kMountLength, kFunctionMount, 0);
    Expect(c.name, Exchange(adapter, kControlIoctl, &request, kMountLength, kMountLength), c.expected);
    if (!Ping(adapter)) Report(c.name, false, "no ping answered afterwards");
  }
  CloseHandle(image);

  // Parameter 0 queries drive index 0, the drive every mount case targeted.
  DriveInfo info = {};
  FillControlHeader(&info, kQueryDriveLength, kFunctionQueryDrive, 0);
  const DWORD error = Exchange(adapter, kControlIoctl, &info, kQueryDriveLength, kQueryDriveLength);
  Report("the last accepted mount stays", error == 0 && info.status[kDriveInfoStatusLoaded] != 0 &&
                                              std::wcscmp(reinterpret_cast<const wchar_t*>(info.imagePath), imagePath) == 0,
         "QueryDrive does not show the image");
  // Unmounting drive 0 leaves it empty, so the following query must fail with ERROR_NOT_READY.
  std::uint8_t unmount[kUnmountLength] = {};
  FillControlHeader(unmount, kUnmountLength, kFunctionUnmount, 0);
  Expect("unmount", Exchange(adapter, kControlIoctl, unmount, kUnmountLength, kUnmountLength), kSucceeds);
  FillControlHeader(&info, kQueryDriveLength, kFunctionQueryDrive, 0);
  Expect("query of an empty drive", Exchange(adapter, kControlIoctl, &info, kQueryDriveLength, kQueryDriveLength),
         ERROR_NOT_READY);
}

// The device behind a drive letter answers a ping and its address, nothing else.
void RunDriveCases(wchar_t letter) {
  wchar_t path[8];
  // For example, letter E gives "\\.\E:".
  std::swprintf(path, 8, L"\\\\.\\%lc:", letter);
  const HANDLE drive = OpenPath(path);
  if (drive == INVALID_HANDLE_VALUE) {
    Report("drive letter", false, "cannot open the letter's device");
    return;
  }
  Report("drive ping", Ping(drive), "no ping answered");
  std::uint8_t address[sizeof(ScsiAddress)] = {};
  DWORD returned = 0;
  const bool answered =
      DeviceIoControl(drive, kIoctlScsiGetAddress, nullptr, 0, address, sizeof(address), &returned, nullptr) != 0;
  // The reply must be a full ScsiAddress whose first little-endian word is 8 and whose target id
  // is 0.
  Report("drive SCSI address", answered && returned == sizeof(ScsiAddress) && LoadLE32(address) == 8 &&
                                   address[offsetof(ScsiAddress, targetId)] == 0,
         "no address of target 0");
  std::uint8_t count[kGetDriveCountLength] = {};
  FillControlHeader(count, kGetDriveCountLength, kFunctionGetDriveCount, 0);
  // An adapter function sent to the drive's device must be refused as an unknown function.
  Expect("drive answers no adapter function", Exchange(drive, kControlIoctl, count, sizeof(count), sizeof(count)),
         ERROR_INVALID_FUNCTION);
  std::uint8_t bad[kPingLength] = {};
  // Eight zeroed bytes, without even a header, must be refused as an invalid parameter.
  Expect("drive refuses a short ping", Exchange(drive, kControlIoctl, bad, 8, 8), ERROR_INVALID_PARAMETER);
  Report("drive ping afterwards", Ping(drive), "no ping answered");
  CloseHandle(drive);
}

}  // namespace

// A missing IMAGE argument also exits with 2, the same code as a missing adapter.
int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: adapter_probe IMAGE [LETTER]\n");
    return 2;
  }
  const HANDLE adapter = OpenAdapter();
  if (adapter == INVALID_HANDLE_VALUE) {
    std::printf("no adapter\n");
    return 2;
  }
  // The mount cases run after the raw cases and finish by unmounting drive 0, so the drive checks
  // find it empty.
  RunRawCases(adapter);
  RunMountCases(adapter, argv[1]);
  // Only the first character of LETTER is used.
  if (argc >= 3) RunDriveCases(argv[2][0]);
  CloseHandle(adapter);
  std::printf("%d failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
