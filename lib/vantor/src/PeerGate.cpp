#include "PeerGate.h"

#include "Socket.h"
#include "quillet/quillet.h"

namespace vantor {

std::string CPeerGate::Check(const boost::asio::ip::tcp::socket& socket, const std::string& peerName) {
  boost::system::error_code ec;
  const boost::asio::ip::tcp::endpoint local = socket.local_endpoint(ec);
  boost::asio::ip::tcp::endpoint peer;
  if (!ec) peer = socket.remote_endpoint(ec);
  PeerOwner owner;
  if (ec)
    owner = {PeerOwner::Kind::Unknown, "its address cannot be read: " + ec.message()};
  else
    owner = FindPeerOwner(local, peer);
  switch (owner.kind) {
    case PeerOwner::Kind::SameUser:
    case PeerOwner::Kind::Elsewhere:
      return {};
    case PeerOwner::Kind::OtherUser:
      Log(peerName, "it belongs to another user of this machine (" + owner.who + ")");
      return owner.who;
    case PeerOwner::Kind::Unknown:
      break;
  }
  Log(peerName, "whose program it is cannot be told (" + owner.who + ")");
  return "an unknown user";
}

void CPeerGate::Log(const std::string& peerName, const std::string& reason) {
  const std::optional<uint64_t> leftOut = m_Lines.Admit();
  if (!leftOut) return;
  if (*leftOut == 0)
    log_write(kLogWarning, "vantor::CListener::OnAccept, connection from %s refused: %s", peerName.c_str(), reason.c_str());
  else
    log_write(kLogWarning, "vantor::CListener::OnAccept, connection from %s refused: %s; %llu more refused unlogged before it",
              peerName.c_str(), reason.c_str(), static_cast<unsigned long long>(*leftOut));
}

}  // namespace vantor
