// The control channel to the virtual adapter and its discovery among the SCSI ports.
#pragma once

#include "platform/file.h"

#include <cstdint>

namespace nimbrova {

// Writes the whole ControlHeader (magic, function, payloadLength = totalLength - 16,
// parameter) over the first 16 bytes of the request and exchanges it with the device.
// The answer is read from the same buffer. On failure the last error is as the
// exchange left it.
bool SendControlRequest(os::Handle device, void* request, std::uint32_t totalLength,
                        std::uint32_t function, std::uint32_t parameter);

// Opens a device for reading with read and write sharing, then with read sharing alone.
os::Handle OpenDevice(const char16_t* path);

// Opens the adapter on SCSI port N ("\\.\ScsiN:") and checks that it answers Ping and
// GetRecordSizes with 680 and 552; the invalid handle otherwise.
os::Handle OpenAdapter(std::uint32_t portNumber);

// Finds and opens the adapter (the adapter number cache first, then every DOS device
// name); the invalid handle when no adapter answers. The caller closes the handle.
os::Handle FindAdapter();

// All DOS device names as NUL-terminated strings followed by an empty one, in a block of
// the process heap that the caller frees with os::HeapFree; null on failure.
char16_t* ListDosDeviceNames();

// Sends UnmountAll; with the invalid handle it finds the adapter and closes it afterwards.
void UnmountAllDrives(os::Handle adapter);

// The adapter number cache: the SCSI port number where the adapter was last found, or -1.
std::int32_t GetAdapterNumberCache();
void SetAdapterNumberCache(std::int32_t portNumber);

}  // namespace nimbrova
