/*
 * Sets one socket option, returning 0 or errno.
 */
#include "platform/ListenSocket.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform {

int ClaimPortAlone(std::uintptr_t socket) {
  const int on = 1;
  // On Linux, TCP rebinding then succeeds despite TIME_WAIT, but not beside a live listener.
  return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

}  // namespace platform
