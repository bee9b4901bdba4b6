// Socket.h on Windows. Winsock has no option that holds back partial packets (no TCP_CORK
// or TCP_NOPUSH); since the option only saves packets, there is nothing to set.
#include "Socket.h"

#include <winsock2.h>

namespace vantor {

void SetTcpCork(boost::asio::ip::tcp::socket::native_handle_type, bool) {}

int ClaimPortAlone(boost::asio::ip::tcp::acceptor::native_handle_type socket) {
  const BOOL on = TRUE;
  return ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) == 0
             ? 0
             : ::WSAGetLastError();
}

}  // namespace vantor
