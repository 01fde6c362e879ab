// The test-bed driver: a plain WDM driver that answers the control protocol
// (docs/protocol.md) so that the Windows client can run end to end under Wine, where it is
// hosted by winedevice.exe. It makes:
//   \Device\Scsi\nimbrovaN with \DosDevices\ScsiM: (the first free M), the adapter;
//   \Device\NIMBROVA_CDROMi for each drive i, with \DosDevices\X: when the service's
//   Parameters key gives drive i a letter.
// It keeps what a mount describes (see disc.h) and serves no sectors. docs/testbed-driver.md
// says what it does and does not do.
#include "testbed/kernel.h"

#include "common/bytes.h"
#include "protocol/protocol.h"
#include "testbed/client_memory.h"
#include "testbed/disc.h"

namespace nimbrova::testbed {
namespace {

// CTL_CODE(IOCTL_SCSI_BASE, 0x0406, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr ULONG kIoctlScsiGetAddress = 0x41018;
static_assert(kIoctlScsiGetAddress == CTL_CODE(FILE_DEVICE_CONTROLLER, 0x406, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(kControlIoctl == CTL_CODE(FILE_DEVICE_CONTROLLER, 0xCCD, METHOD_BUFFERED, FILE_ANY_ACCESS));

// The port numbers and adapter names tried, from 0 on.
constexpr ULONG kPortsTried = 16;

enum class Role : ULONG { kAdapter = 1, kDrive = 2, kFunction = 3 };

struct DeviceExtension {
  Role role;
  ULONG driveIndex;          // kDrive
  PDEVICE_OBJECT lower;      // kFunction: the device below in the PnP stack
};

struct Drive {
  PDEVICE_OBJECT device;
  bool letterLinked;
  Disc* disc;                // nullptr: no image
};

// All state; guarded by lock once DriverEntry has returned.
struct State {
  KMUTEX lock;
  PDRIVER_OBJECT driver;
  PDEVICE_OBJECT adapter;
  ULONG adapterNumber;
  ULONG portNumber;
  bool portLinked;
  ULONG driveCount;
  Drive drives[kMaxDrives];
  WCHAR letters[kMaxDrives];  // from Parameters\DriveLetters; 0: none
};

State g_state;

class Lock {
 public:
  Lock() { KeWaitForSingleObject(&g_state.lock, Executive, KernelMode, FALSE, nullptr); }
  ~Lock() { KeReleaseMutex(&g_state.lock, FALSE); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// Appends `text` to the string in `buffer` (room for `units`); false when it does not fit.
bool Append(WCHAR* buffer, ULONG units, const WCHAR* text, ULONG textUnits) {
  ULONG length = 0;
  while (buffer[length] != 0) ++length;
  if (textUnits >= units - length) return false;
  RtlCopyMemory(buffer + length, text, textUnits * sizeof(WCHAR));
  buffer[length + textUnits] = 0;
  return true;
}

// prefix, the decimal number and suffix, as a counted string over `buffer` (a name of the
// driver's own, always short enough).
template <ULONG kUnits>
UNICODE_STRING Name(WCHAR (&buffer)[kUnits], const WCHAR* prefix, ULONG number, const WCHAR* suffix) {
  buffer[0] = 0;
  Append(buffer, kUnits, prefix, static_cast<ULONG>(wcslen(prefix)));
  WCHAR digits[10];
  ULONG count = 0;
  do {
    digits[sizeof(digits) / sizeof(digits[0]) - 1 - count++] = static_cast<WCHAR>(L'0' + number % 10);
    number /= 10;
  } while (number != 0);
  Append(buffer, kUnits, digits + ARRAYSIZE(digits) - count, count);
  Append(buffer, kUnits, suffix, static_cast<ULONG>(wcslen(suffix)));
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, buffer);
  return name;
}

// --- Registry ---------------------------------------------------------------------------

// Parameters of the service key: DriveCount (REG_DWORD, drives at start, default 1) and
// DriveLetters (REG_SZ, the letter of drive 0, 1, ... in order; default none).
void ReadParameters(PUNICODE_STRING registryPath, ULONG* driveCount) {
  *driveCount = 1;
  WCHAR path[512] = {};
  static constexpr WCHAR kParameters[] = L"\\Parameters";
  if (!Append(path, ARRAYSIZE(path), registryPath->Buffer, registryPath->Length / sizeof(WCHAR)) ||
      !Append(path, ARRAYSIZE(path), kParameters, ARRAYSIZE(kParameters) - 1)) {
    return;
  }
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return;

  union {
    KEY_VALUE_PARTIAL_INFORMATION info;
    UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 64 * sizeof(WCHAR)];
  } value;
  ULONG length = 0;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, L"DriveCount");
  if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, &value, sizeof(value), &length)) &&
      value.info.Type == REG_DWORD && value.info.DataLength == sizeof(ULONG)) {
    const ULONG count = LoadLE32(value.info.Data);
    if (count <= kMaxDrives) *driveCount = count;
  }
  RtlInitUnicodeString(&valueName, L"DriveLetters");
  if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, &value, sizeof(value), &length)) &&
      value.info.Type == REG_SZ) {
    const ULONG units = value.info.DataLength / sizeof(WCHAR);
    for (ULONG i = 0; i < units && i < kMaxDrives; ++i) {
      WCHAR letter = static_cast<WCHAR>(LoadLE16(value.info.Data + 2 * i));
      if (letter >= L'a' && letter <= L'z') letter = static_cast<WCHAR>(letter - L'a' + L'A');
      if (letter == 0) break;
      g_state.letters[i] = letter >= L'C' && letter <= L'Z' ? letter : 0;
    }
  }
  ZwClose(key);
}

// --- Devices ----------------------------------------------------------------------------

NTSTATUS CreateDevice(PUNICODE_STRING name, DEVICE_TYPE type, Role role, ULONG driveIndex, PDEVICE_OBJECT* device) {
  NTSTATUS status = IoCreateDevice(g_state.driver, sizeof(DeviceExtension), name, type, 0, FALSE, device);
  if (!NT_SUCCESS(status)) return status;
  auto* extension = static_cast<DeviceExtension*>((*device)->DeviceExtension);
  extension->role = role;
  extension->driveIndex = driveIndex;
  extension->lower = nullptr;
  (*device)->Flags |= DO_BUFFERED_IO;
  (*device)->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

void LetterLinkName(WCHAR (&buffer)[16], WCHAR letter, UNICODE_STRING* name) {
  static constexpr WCHAR kPrefix[] = L"\\DosDevices\\";
  buffer[0] = 0;
  Append(buffer, ARRAYSIZE(buffer), kPrefix, ARRAYSIZE(kPrefix) - 1);
  const WCHAR drive[2] = {letter, L':'};
  Append(buffer, ARRAYSIZE(buffer), drive, 2);
  RtlInitUnicodeString(name, buffer);
}

// A drive's device and, when it has one, its letter. The letter replaces whatever the
// name pointed to (under Wine, a CD-ROM letter the mount manager made for it).
NTSTATUS CreateDrive(ULONG index) {
  Drive& drive = g_state.drives[index];
  WCHAR buffer[64];
  UNICODE_STRING name = Name(buffer, L"\\Device\\NIMBROVA_CDROM", index, L"");
  const NTSTATUS status = CreateDevice(&name, FILE_DEVICE_CD_ROM, Role::kDrive, index, &drive.device);
  if (!NT_SUCCESS(status)) return status;
  const WCHAR letter = g_state.letters[index];
  if (letter != 0) {
    WCHAR linkBuffer[16];
    UNICODE_STRING link;
    LetterLinkName(linkBuffer, letter, &link);
    IoDeleteSymbolicLink(&link);
    drive.letterLinked = NT_SUCCESS(IoCreateSymbolicLink(&link, &name));
  }
  return STATUS_SUCCESS;
}

void DeleteDrive(ULONG index) {
  Drive& drive = g_state.drives[index];
  ReleaseDisc(drive.disc);
  drive.disc = nullptr;
  if (drive.letterLinked) {
    WCHAR linkBuffer[16];
    UNICODE_STRING link;
    LetterLinkName(linkBuffer, g_state.letters[index], &link);
    IoDeleteSymbolicLink(&link);
    drive.letterLinked = false;
  }
  if (drive.device != nullptr) IoDeleteDevice(drive.device);
  drive.device = nullptr;
}

// Grows or shrinks the drives to `count`; a removed drive loses its image and letter.
NTSTATUS SetDriveCount(ULONG count) {
  while (g_state.driveCount > count) DeleteDrive(--g_state.driveCount);
  while (g_state.driveCount < count) {
    const NTSTATUS status = CreateDrive(g_state.driveCount);
    if (!NT_SUCCESS(status)) return status;
    ++g_state.driveCount;
  }
  return STATUS_SUCCESS;
}

// \Device\Scsi (a permanent directory, kept when the driver unloads), the adapter device in
// it under the first free nimbrovaN, and the first free ScsiM: for it.
NTSTATUS CreateAdapter() {
  UNICODE_STRING directoryName;
  RtlInitUnicodeString(&directoryName, L"\\Device\\Scsi");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &directoryName, OBJ_PERMANENT | OBJ_CASE_INSENSITIVE | OBJ_OPENIF |
                             OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE directory = nullptr;
  NTSTATUS status = ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes);
  if (!NT_SUCCESS(status)) return status;
  ZwClose(directory);

  WCHAR deviceBuffer[64];
  UNICODE_STRING deviceName;
  status = STATUS_OBJECT_NAME_COLLISION;
  for (ULONG n = 0; n < kPortsTried && status == STATUS_OBJECT_NAME_COLLISION; ++n) {
    deviceName = Name(deviceBuffer, L"\\Device\\Scsi\\nimbrova", n, L"");
    status = CreateDevice(&deviceName, FILE_DEVICE_CONTROLLER, Role::kAdapter, 0, &g_state.adapter);
    g_state.adapterNumber = n;
  }
  if (!NT_SUCCESS(status)) return status;

  WCHAR linkBuffer[32];
  for (ULONG port = 0; port < kPortsTried; ++port) {
    UNICODE_STRING link = Name(linkBuffer, L"\\DosDevices\\Scsi", port, L":");
    status = IoCreateSymbolicLink(&link, &deviceName);
    if (NT_SUCCESS(status)) {
      g_state.portNumber = port;
      g_state.portLinked = true;
      return STATUS_SUCCESS;
    }
  }
  IoDeleteDevice(g_state.adapter);
  g_state.adapter = nullptr;
  return status;
}

void DeleteAdapter() {
  SetDriveCount(0);
  if (g_state.portLinked) {
    WCHAR linkBuffer[32];
    UNICODE_STRING link = Name(linkBuffer, L"\\DosDevices\\Scsi", g_state.portNumber, L":");
    IoDeleteSymbolicLink(&link);
    g_state.portLinked = false;
  }
  if (g_state.adapter != nullptr) IoDeleteDevice(g_state.adapter);
  g_state.adapter = nullptr;
}

// --- The control protocol ---------------------------------------------------------------

// The header of a request of `length` bytes with room for `outputLength`: a bad magic,
// length or payloadLength fails with STATUS_INVALID_PARAMETER, a function the adapter does
// not answer with STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS CheckHeader(const UCHAR* request, ULONG length, ULONG outputLength) {
  if (request == nullptr || length < sizeof(ControlHeader) || outputLength < length) return STATUS_INVALID_PARAMETER;
  if (LoadLE32(request + offsetof(ControlHeader, magic)) != kControlMagic) return STATUS_INVALID_PARAMETER;
  if (LoadLE32(request + offsetof(ControlHeader, payloadLength)) != length - sizeof(ControlHeader)) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG expected = ControlRequestLength(LoadLE32(request + offsetof(ControlHeader, function)));
  if (expected == 0) return STATUS_INVALID_DEVICE_REQUEST;
  return length == expected ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

void SetParameter(UCHAR* request, ULONG value) { StoreLE32(request + offsetof(ControlHeader, parameter), value); }

NTSTATUS QueryDrive(UCHAR* request, ULONG index) {
  Lock lock;
  if (index >= g_state.driveCount) return STATUS_INVALID_PARAMETER;
  const Disc* disc = g_state.drives[index].disc;
  if (disc == nullptr) return STATUS_DEVICE_NOT_READY;
  RtlZeroMemory(request + sizeof(ControlHeader), kQueryDriveLength - sizeof(ControlHeader));
  UCHAR* status = request + offsetof(DriveInfo, status);
  status[0] = 1;
  status[kDriveInfoStatusLoaded] = 1;
  status[3] = disc->imageKind;
  status[4] = disc->mediaType;
  for (ULONG i = 0; i < kImagePathUnits; ++i) {
    StoreLE16(request + offsetof(DriveInfo, imagePath) + 2 * i, disc->imagePath[i]);
  }
  return STATUS_SUCCESS;
}

NTSTATUS Mount(const UCHAR* request, ULONG index) {
  {
    Lock lock;
    if (index >= g_state.driveCount) return STATUS_INVALID_PARAMETER;
  }
  // The description is copied out of the request buffer, which the answer shares.
  auto* info = static_cast<MountInfo*>(ExAllocatePoolWithTag(PagedPool, sizeof(MountInfo), kPoolTag));
  if (info == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(info, request + offsetof(MountRequest, info), sizeof(MountInfo));
  Disc* disc = nullptr;
  NTSTATUS status = TakeDisc(*info, &disc);
  ExFreePoolWithTag(info, kPoolTag);
  if (!NT_SUCCESS(status)) return status;

  Lock lock;
  // The drives may have changed while the blocks were copied.
  if (index >= g_state.driveCount) {
    ReleaseDisc(disc);
    return STATUS_INVALID_PARAMETER;
  }
  ReleaseDisc(g_state.drives[index].disc);
  g_state.drives[index].disc = disc;
  return STATUS_SUCCESS;
}

NTSTATUS HandleAdapterRequest(UCHAR* request, ULONG length, ULONG outputLength) {
  NTSTATUS status = CheckHeader(request, length, outputLength);
  if (!NT_SUCCESS(status)) return status;
  const ULONG parameter = LoadLE32(request + offsetof(ControlHeader, parameter));
  switch (LoadLE32(request + offsetof(ControlHeader, function))) {
    case kFunctionPing:
      return STATUS_SUCCESS;
    case kFunctionSetDriveConfiguration: {
      const ULONG count = request[sizeof(ControlHeader) + offsetof(DriveConfiguration, driveCount)];
      if (count > kMaxDrives) return STATUS_INVALID_PARAMETER;
      Lock lock;
      return SetDriveCount(count);
    }
    case kFunctionGetDriveCount: {
      Lock lock;
      SetParameter(request, g_state.driveCount);
      return STATUS_SUCCESS;
    }
    case kFunctionQueryDrive:
      return QueryDrive(request, parameter);
    case kFunctionGetRecordSizes:
      StoreLE32(request + sizeof(ControlHeader) + offsetof(RecordSizes, mountRequestSize), sizeof(MountRequest));
      StoreLE32(request + sizeof(ControlHeader) + offsetof(RecordSizes, driveInfoSize), sizeof(DriveInfo));
      return STATUS_SUCCESS;
    case kFunctionMount:
      return Mount(request, parameter);
    case kFunctionUnmount: {
      Lock lock;
      if (parameter >= g_state.driveCount) return STATUS_INVALID_PARAMETER;
      ReleaseDisc(g_state.drives[parameter].disc);
      g_state.drives[parameter].disc = nullptr;
      return STATUS_SUCCESS;
    }
    case kFunctionUnmountAll: {
      Lock lock;
      for (ULONG i = 0; i < g_state.driveCount; ++i) {
        ReleaseDisc(g_state.drives[i].disc);
        g_state.drives[i].disc = nullptr;
      }
      return STATUS_SUCCESS;
    }
    case kFunctionGetFreeDrive: {
      Lock lock;
      ULONG free = g_state.driveCount == 0 ? 0 : kMaxDrives;
      for (ULONG i = 0; i < g_state.driveCount; ++i) {
        if (g_state.drives[i].disc == nullptr) {
          free = i;
          break;
        }
      }
      SetParameter(request, free);
      return STATUS_SUCCESS;
    }
    case kFunctionGetDriverVersion:
      SetParameter(request, 1);
      StoreLE16(request + sizeof(ControlHeader) + offsetof(DriverVersion, version), static_cast<USHORT>(kDriverVersion));
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// A drive answers Ping (how a letter is recognised as one of ours) and its SCSI address.
NTSTATUS HandleDriveRequest(ULONG code, UCHAR* buffer, ULONG length, ULONG outputLength, ULONG index,
                            ULONG_PTR* information) {
  if (code == kIoctlScsiGetAddress) {
    if (outputLength < sizeof(ScsiAddress)) return STATUS_BUFFER_TOO_SMALL;
    Lock lock;
    StoreLE32(buffer + offsetof(ScsiAddress, length), sizeof(ScsiAddress));
    buffer[offsetof(ScsiAddress, portNumber)] = static_cast<UCHAR>(g_state.portNumber);
    buffer[offsetof(ScsiAddress, pathId)] = 0;
    buffer[offsetof(ScsiAddress, targetId)] = static_cast<UCHAR>(index);
    buffer[offsetof(ScsiAddress, lun)] = 0;
    *information = sizeof(ScsiAddress);
    return STATUS_SUCCESS;
  }
  if (code != kControlIoctl) return STATUS_INVALID_DEVICE_REQUEST;
  const NTSTATUS status = CheckHeader(buffer, length, outputLength);
  if (!NT_SUCCESS(status)) return status;
  if (LoadLE32(buffer + offsetof(ControlHeader, function)) != kFunctionPing) return STATUS_INVALID_DEVICE_REQUEST;
  *information = length;
  return STATUS_SUCCESS;
}

// --- Dispatch ---------------------------------------------------------------------------

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS PassDown(PDEVICE_OBJECT lower, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(lower, irp);
}

DeviceExtension* ExtensionOf(PDEVICE_OBJECT device) { return static_cast<DeviceExtension*>(device->DeviceExtension); }

extern "C" NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = ExtensionOf(device);
  if (extension->role == Role::kFunction) return PassDown(extension->lower, irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // The devices hold no files: opening a path inside one (a drive's root folder) fails,
  // as it does on a drive without a file system.
  if (stack->MajorFunction == IRP_MJ_CREATE && stack->FileObject != nullptr &&
      stack->FileObject->FileName.Length != 0) {
    return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND, 0);
  }
  return Complete(irp, STATUS_SUCCESS, 0);
}

extern "C" NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = ExtensionOf(device);
  if (extension->role == Role::kFunction) return PassDown(extension->lower, irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  if (extension->role == Role::kDrive) {
    ULONG_PTR information = 0;
    const NTSTATUS status = HandleDriveRequest(code, buffer, length, outputLength, extension->driveIndex, &information);
    return Complete(irp, status, information);
  }
  if (code != kControlIoctl) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  return Complete(irp, HandleAdapterRequest(buffer, length, outputLength), length);
}

extern "C" NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = ExtensionOf(device);
  if (extension->role == Role::kFunction) return PassDown(extension->lower, irp);
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

// Installed as a function driver, the driver adds a device to the stack of its device
// node; the adapter itself is made at load either way, so a legacy start and a PnP start
// give the same names.
extern "C" NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = ExtensionOf(device);
  if (extension->role != Role::kFunction) return Complete(irp, STATUS_NOT_SUPPORTED, 0);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PDEVICE_OBJECT lower = extension->lower;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(lower, irp);
    case IRP_MN_REMOVE_DEVICE: {
      irp->IoStatus.Status = STATUS_SUCCESS;
      const NTSTATUS status = PassDown(lower, irp);
      IoDetachDevice(lower);
      IoDeleteDevice(device);
      return status;
    }
    default:
      return PassDown(lower, irp);
  }
}

extern "C" NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = ExtensionOf(device);
  if (extension->role != Role::kFunction) return Complete(irp, STATUS_NOT_SUPPORTED, 0);
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(extension->lower, irp);
}

extern "C" NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, FILE_DEVICE_CONTROLLER, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  auto* extension = ExtensionOf(device);
  extension->role = Role::kFunction;
  extension->driveIndex = 0;
  extension->lower = IoAttachDeviceToDeviceStack(device, physical);
  if (extension->lower == nullptr) {
    IoDeleteDevice(device);
    return STATUS_NO_SUCH_DEVICE;
  }
  device->Flags |= DO_POWER_PAGABLE;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

extern "C" void DriverUnload(PDRIVER_OBJECT) {
  Lock lock;
  DeleteAdapter();
}

}  // namespace
}  // namespace nimbrova::testbed

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  using namespace nimbrova::testbed;
  RtlZeroMemory(&g_state, sizeof(g_state));
  KeInitializeMutex(&g_state.lock, 0);
  g_state.driver = driver;
  // Without a reader every mount that points to blocks fails; the rest still works.
  FindClientMemoryReader();

  for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = DispatchOther;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = DriverUnload;

  ULONG driveCount = 1;
  ReadParameters(registryPath, &driveCount);
  NTSTATUS status = CreateAdapter();
  if (!NT_SUCCESS(status)) return status;
  status = SetDriveCount(driveCount);
  if (!NT_SUCCESS(status)) {
    DeleteAdapter();
    return status;
  }
  return STATUS_SUCCESS;
}
