// The Pendo vendor library's exports and callbacks, as the binding calls them.
//
// The vendor's functions are stdcall (the "@N" in their names is the size of their
// arguments); where a target has only one calling convention the attribute is empty.
#pragma once

#include <cstdint>

#if defined(__i386__)
#define PENDO_CALL __attribute__((stdcall))
#else
#define PENDO_CALL
#endif

extern "C" {
typedef void(PENDO_CALL* PendoPointCallback)(int32_t x, int32_t y, int32_t pressure);
typedef void(PENDO_CALL* PendoUploadStatusCallback)(int32_t speed, int32_t percentage,
                                                    int32_t totalSize);
typedef void(PENDO_CALL* PendoConnectCallback)(const char* bleMac, const char* bleName);

typedef int32_t(PENDO_CALL* PendoSetPointCallbackFn)(PendoPointCallback callback);
typedef int32_t(PENDO_CALL* PendoSetStatusCallbackFn)(PendoUploadStatusCallback callback);
typedef int32_t(PENDO_CALL* PendoSetConnectCallbackFn)(PendoConnectCallback callback);
typedef int32_t(PENDO_CALL* PendoRequestFn)();
}
