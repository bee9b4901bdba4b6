// Who holds a TCP port: for the word to a user whose service could not listen on its port.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct PortHolder {
  bool found = false;   // a socket of this machine listens on the port (any address)
  bool self = false;    // ... and this process holds it
  uint32_t pid = 0;     // the holder's process id; 0 when the system does not tell this user
  std::string program;  // the holder's program name (no folder); empty when not known
};

// The listening TCP socket (IPv4 or IPv6) on `port`, and the process that holds it when this
// user may know it.
//  Linux: /proc/net/tcp and tcp6, then the socket among the fds of the processes of the
//         socket's owner (only processes this user may look into).
//  Windows: the TCP tables with owning process ids, and the process's image name.
PortHolder FindPortHolder(uint16_t port);

}  // namespace platform
