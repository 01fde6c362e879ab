// The kernel headers of MinGW-w64's DDK, as the test-bed driver includes them.
#pragma once

// Compiled as C++, wdm.h defines these two itself, after intrin.h has defined them: keep
// intrin.h from doing so.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ntifs.h>

// Not in the DDK's headers.
#ifndef PROCESS_VM_READ
#define PROCESS_VM_READ 0x0010
#endif
