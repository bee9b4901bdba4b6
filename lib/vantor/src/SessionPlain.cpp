// Sessions of the plain ws port.
#include "SessionImpl.h"

namespace vantor {

// Moves the place and socket into a new session, whose Start dispatches the work to the socket's
// executor.
void StartPlainSession(RunShared& run, CConnectionPlace&& place, uint32_t id, std::string peer,
                       std::string otherUser, boost::asio::ip::tcp::socket socket) {
  // No pointer is kept here: the handlers of pending operations own the session, which ends with
  // the last of them.
  std::make_shared<session::CSession<session::PlainStream>>(run, std::move(place), id, std::move(peer),
                                                            std::move(otherUser), std::move(socket))
      ->Start();
}

}  // namespace vantor
