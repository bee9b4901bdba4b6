// Sessions of the wss port.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "SessionImpl.h"

namespace vantor {

void StartTlsSession(RunShared& run, CConnectionPlace&& place, uint32_t id, std::string peer, std::string otherUser,
                     boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls) {
  // The session must already be owned by a shared_ptr when Start runs, because its handlers stay
  // alive through shared_from_this. This statement's own reference is gone once Start returns.
  std::make_shared<session::CSession<session::TlsStream>>(run, std::move(place), id, std::move(peer),
                                                          std::move(otherUser), std::move(socket), tls)
      ->Start();
}

}  // namespace vantor
