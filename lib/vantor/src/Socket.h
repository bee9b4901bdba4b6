// What the library asks of the OS beyond Asio: socket options Asio has no portable form for,
// who holds the other end of an accepted connection, and memory for large message buffers.
// This header's two implementations (Socket.cpp, SocketWin32.cpp) are the library's only
// contact with the OS's own headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/asio/buffer.hpp>

#include <boost/asio/ip/tcp.hpp>

#include "PeerTables.h"

namespace vantor {

// A connected socket's own handle as a number (a descriptor, a SOCKET), for SendNow.
using RawSocket = std::intptr_t;
inline constexpr RawSocket kNoSocket = -1;
inline RawSocket RawOf(boost::asio::ip::tcp::socket& socket) { return static_cast<RawSocket>(socket.native_handle()); }

// Writes what a connected socket takes now of `count` buffers (at most kMaxSendParts of them),
// in one call that never waits and raises no SIGPIPE: the bytes written (0 when the socket's
// buffer is full), or -1 when the connection is broken. Safe beside an Asio read under way on
// the same socket.
inline constexpr size_t kMaxSendParts = 128;
ptrdiff_t SendNow(RawSocket socket, const boost::asio::const_buffer* buffers, size_t count);

// The cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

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

// Whose program holds the other end of the connection from `peer` to our `local` end, as
// the system's socket tables say. Only a socket of this process's user counts as the same
// user; a failed lookup says why (and is refused by the caller).
//  Linux: the socket-diagnostics netlink interface, an exact lookup by the 4-tuple (the
//         socket's uid as ss -e shows it); /proc/net/tcp and tcp6 when it cannot be used.
//  Windows: GetExtendedTcpTable gives the peer's owning process, whose token's user SID is
//         compared with ours. Under Wine, whose tables name no owner and whose programs all
//         share one SID, the Unix tables decide as on Linux: the peer's Unix user against the
//         one Wine runs us as.
PeerOwner FindPeerOwner(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& peer);

}  // namespace vantor
