// The Pendo vendor library's exports and callbacks, as the binding calls them.
//
// The vendor's exports are __stdcall: their names carry the decoration of Microsoft's
// compiler for it ("_connectDevice@0": a leading '_', and after '@' the size of the
// arguments, which the function removes itself). The callbacks handed to the library are
// plain functions (QUINTAR_VENDOR_CALLBACK, robotpen/VendorAbi.h). Outside 32-bit Windows
// there is one convention and the attribute is empty.
#pragma once

#include <cstdint>

#include "robotpen/VendorAbi.h"

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define PENDO_CALL __stdcall
#else
#define PENDO_CALL
#endif

extern "C" {
typedef void(QUINTAR_VENDOR_CALLBACK* PendoPointCallback)(int32_t x, int32_t y, int32_t pressure);
typedef void(QUINTAR_VENDOR_CALLBACK* PendoUploadStatusCallback)(int32_t speed, int32_t percentage,
                                                                 int32_t totalSize);
typedef void(QUINTAR_VENDOR_CALLBACK* PendoConnectCallback)(const char* bleMac, const char* bleName);

typedef int32_t(PENDO_CALL* PendoSetPointCallbackFn)(PendoPointCallback callback);
typedef int32_t(PENDO_CALL* PendoSetStatusCallbackFn)(PendoUploadStatusCallback callback);
typedef int32_t(PENDO_CALL* PendoSetConnectCallbackFn)(PendoConnectCallback callback);
typedef int32_t(PENDO_CALL* PendoRequestFn)();
}
