// Socket.h on Windows. Winsock has no option that holds back partial packets (no TCP_CORK
// or TCP_NOPUSH); since the option only saves packets, there is nothing to set.
#include "Socket.h"

namespace vantor {

void SetTcpCork(boost::asio::ip::tcp::socket::native_handle_type, bool) {}

}  // namespace vantor
