// The rule a listening socket of the service claims its port by: the port is the service's
// alone while it listens, and a restart does not wait for the last run's closed connections.
// The systems differ in which option says that (Linux: SO_REUSEADDR, which still refuses a
// port another socket listens on; Windows: SO_EXCLUSIVEADDRUSE, since its SO_REUSEADDR would
// let the socket share a port another program holds).
#pragma once

#include <cstdint>

namespace platform {

// Sets the option on an open, not yet bound socket (its native handle). 0, or the system's
// error code.
int ClaimPortAlone(std::uintptr_t socket);

}  // namespace platform
