// Reading the memory of the process that sent a request.
//
// The driver answers the client from its own context, so the pointers of a mount request
// do not point into the driver's memory: the blocks are read through a handle of the
// client process. Wine runs drivers in a user process (winedevice.exe) whose ntoskrnl
// offers no way to read another process (MmCopyVirtualMemory and KeStackAttachProcess are
// stubs), but ntoskrnl itself imports NtReadVirtualMemory from ntdll: the entry is taken
// from ntoskrnl's own import table. Importing ntdll from the driver would keep it from
// loading.
#pragma once

#include "testbed/kernel.h"

namespace nimbrova::testbed {

// Finds the reader once, at load. False where there is none (Windows' own kernel): a
// mount that has blocks to copy then fails.
bool FindClientMemoryReader();

// Copies `size` bytes at `address` of `process` (a handle with PROCESS_VM_READ) into a
// new paged-pool buffer. Fails with STATUS_ACCESS_VIOLATION unless every byte was read. The caller frees *copy with
// ExFreePoolWithTag(*copy, kPoolTag).
NTSTATUS CopyClientBlock(HANDLE process, ULONG64 address, SIZE_T size, void** copy);

// Reads `size` bytes at `address` of `process` into `buffer`; fails with
// STATUS_ACCESS_VIOLATION unless all were read, with STATUS_NOT_SUPPORTED without a reader.
NTSTATUS ReadClientMemory(HANDLE process, ULONG64 address, void* buffer, SIZE_T size);

inline constexpr ULONG kPoolTag = 0x72626D4E;  // "Nmbr"

}  // namespace nimbrova::testbed
