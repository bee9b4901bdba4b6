// The test controls of the Microsoft-ABI stand-in SDK (MsAbiSdk.cpp), exported beside its
// GetInstance: a start signal for its player, and what it saw of the service's calls and of
// its own callbacks. Plain functions and a record of 32-bit fields, on which both compilers
// agree without further care.
#pragma once

#include <stdint.h>

#if defined(MSABI_SDK_BUILD)
#define MSABI_API extern "C" __declspec(dllexport)
#else
#define MSABI_API extern "C" __declspec(dllimport)
#endif

struct MsAbiReport {
  int32_t callbacks;       // callbacks made
  int32_t balanced;        // of which left the stack pointer where it was before the call
  int32_t onPlayerThread;  // of which ran on the SDK's own player thread
  int32_t foreignContext;  // of which passed a context other than the one registered
  uint32_t playerThread;   // the player thread's id (0 before the first Open)
};

// Until the first call the player holds the scripts that the service's calls start; from
// then on it plays them, in order, as they come.
MSABI_API void __cdecl MsAbiPlay();
// Copies the trace (one line per call of the service: "Open", "SendCommand 10") into
// `buffer`, NUL-terminated and cut to `size`; returns the trace's whole length.
MSABI_API int32_t __cdecl MsAbiTrace(char* buffer, int32_t size);
MSABI_API void __cdecl MsAbiGetReport(MsAbiReport* report);
