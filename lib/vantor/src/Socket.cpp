#include "Socket.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cerrno>

namespace vantor {

void SetTcpCork(boost::asio::ip::tcp::socket::native_handle_type socket, bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

int ClaimPortAlone(boost::asio::ip::tcp::acceptor::native_handle_type socket) {
  const int on = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

void* TakeBufferMemory(size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void GiveBackBufferMemory(void* memory, size_t bytes) { ::munmap(memory, bytes); }

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace vantor
