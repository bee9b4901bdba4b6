// What the sessions ask of a socket that Asio has no portable option for. This and
// Socket.cpp are the library's only contact with the OS's own socket headers.
#pragma once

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

}  // namespace vantor
