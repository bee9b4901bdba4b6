// What the sessions ask of a socket that Asio has no portable option for. This and
// Socket.cpp are the library's only contact with the OS's own socket headers.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace vantor {

// TCP_CORK on or off: while it is on, the kernel sends only full packets; turning it off
// sends what waits at once. Failures are ignored: the option only saves packets.
void SetTcpCork(boost::asio::ip::tcp::socket::native_handle_type socket, bool on);

}  // namespace vantor
