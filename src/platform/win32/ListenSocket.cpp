/*
 * Turns on exclusive address use for a socket, returning 0 or the Winsock error code.
 */
#include "platform/ListenSocket.h"

#include <winsock2.h>

namespace platform {

// Call it before bind, which is when the option takes effect.
int ClaimPortAlone(std::uintptr_t socket) {
  const BOOL on = TRUE;
  return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0
             ? 0
             : ::WSAGetLastError();
}

}  // namespace platform
