// What the library asks of the OS beyond Asio: socket options Asio has no portable form for,
// and memory for large message buffers. This header's two implementations (Socket.cpp,
// SocketWin32.cpp) are the library's only contact with the OS's own headers.
#pragma once

#include <cstddef>

#include <boost/asio/ip/tcp.hpp>

namespace vantor {

// TCP_CORK on or off: while it is on, the kernel sends only full packets; turning it off
// sends what waits at once. Failures are ignored: the option only saves packets.
void SetTcpCork(boost::asio::ip::tcp::socket::native_handle_type socket, bool on);

// Claims a listener's port for this socket alone, before it is bound: on Linux SO_REUSEADDR
// (a restart need not wait for the last run's closed connections; a port another socket
// listens on is still refused), on Windows SO_EXCLUSIVEADDRUSE (its SO_REUSEADDR would let
// the socket share a port another program holds). 0, or the system's error code.
int ClaimPortAlone(boost::asio::ip::tcp::acceptor::native_handle_type socket);

// Memory for a large message buffer that goes back to the system as soon as it is freed, so
// that a flood of messages that has passed leaves nothing resident: on Linux a mapping of its
// own (glibc keeps freed blocks below a threshold it raises up to 32 MiB in its per-thread
// heaps, where they would stay); on Windows the heap, which hands large blocks back itself.
// Null when there is none.
void* TakeBufferMemory(size_t bytes);
void GiveBackBufferMemory(void* memory, size_t bytes);

// Hands the heap's free memory back to the system: glibc keeps what small blocks freed in its
// heaps (malloc_trim releases the free pages among them). Windows' heap does it by itself.
void ReturnFreedMemory();

}  // namespace vantor
