#include "PeerGate.h"

#include <algorithm>

#include "Socket.h"
#include "quillet/quillet.h"

namespace vantor {
namespace {

// A burst of lines, then one a second.
constexpr int64_t kLogBurst = 10;

}  // namespace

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
  uint64_t unlogged;
  {
    std::lock_guard lock(m_Lock);
    const auto now = std::chrono::steady_clock::now();
    if (m_LastRefill == std::chrono::steady_clock::time_point{}) {
      m_nTokens = kLogBurst;
      m_LastRefill = now;
    }
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_LastRefill).count();
    if (seconds > 0) {
      m_nTokens = std::min(kLogBurst, m_nTokens + seconds);
      m_LastRefill += std::chrono::seconds(seconds);
    }
    if (m_nTokens == 0) {
      ++m_nUnlogged;
      return;
    }
    --m_nTokens;
    unlogged = m_nUnlogged;
    m_nUnlogged = 0;
  }
  if (unlogged == 0)
    log_write(1, "vantor::CListener::OnAccept, connection from %s refused: %s", peerName.c_str(), reason.c_str());
  else
    log_write(1, "vantor::CListener::OnAccept, connection from %s refused: %s; %llu more refused unlogged before it",
              peerName.c_str(), reason.c_str(), static_cast<unsigned long long>(unlogged));
}

}  // namespace vantor
