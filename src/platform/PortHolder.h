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
  // Whose the listening socket is, when the system tells: another user's (of the same
  // machine, whose pages would reach that user's program), and that user's name.
  bool otherUser = false;
  std::string user;     // "nobody (uid 65534)", "HOST\name"; empty when not known
};

// The listening TCP socket (IPv4 or IPv6) on `port`, and the process and user that hold it
// as far as this user may know them.
//  Linux: /proc/net/tcp and tcp6 (the socket's owner, always told), then the socket among
//         the fds of the processes of that owner (only processes this user may look into).
//  Windows: the TCP tables with owning process ids, the process's image name, and its user
//         from the system's process list (Wine's tables name no process: nothing then).
PortHolder FindPortHolder(uint16_t port);

}  // namespace platform
