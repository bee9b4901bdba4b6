// Socket.h on Windows. Winsock has no option that holds back partial packets (no TCP_CORK
// or TCP_NOPUSH); since the option only saves packets, there is nothing to set.
#include "Socket.h"

#include <winsock2.h>

#include <cstdlib>

namespace vantor {

void SetTcpCork(boost::asio::ip::tcp::socket::native_handle_type, bool) {}

int ClaimPortAlone(boost::asio::ip::tcp::acceptor::native_handle_type socket) {
  const BOOL on = TRUE;
  return ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) == 0
             ? 0
             : ::WSAGetLastError();
}

// The heap releases freed blocks of this size to the system by itself (the largest are
// mappings of their own, the others decommitted once free).
void* TakeBufferMemory(size_t bytes) { return std::malloc(bytes); }

void GiveBackBufferMemory(void* memory, size_t) { std::free(memory); }

void ReturnFreedMemory() {}

}  // namespace vantor
