// Calling conventions of the pen vendors' libraries, as the vendors' compiler (Microsoft's)
// sees them on 32-bit Windows, the only target where conventions differ. Elsewhere (Linux,
// 64-bit Windows) there is one convention and every macro here is empty.
//
// QUINTAR_VENDOR_CALLBACK — the functions the service hands to both vendors' libraries (the
//   robot pen SDK's event callback, the Pendo library's point, status and connect callbacks).
//   The vendors describe them as plain functions, and a plain function of Microsoft's
//   compiler is __cdecl: the caller removes the arguments. A callback declared otherwise
//   unbalances the library's stack at its first call.
//
// The other conventions belong to one library each and are declared beside it: the robot pen
// SDK object's methods (__thiscall, robotpen/RobotUsbWrapper.h) and the Pendo exports
// (__stdcall, the "@N" of their names; src/pen/PendoExports.h).
#pragma once

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define QUINTAR_VENDOR_CALLBACK __cdecl
#else
#define QUINTAR_VENDOR_CALLBACK
#endif
