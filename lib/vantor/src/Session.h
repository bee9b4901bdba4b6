// Starting a connection's session; the sessions themselves (Beast) are in SessionImpl.h,
// compiled once for plain ws (SessionPlain.cpp) and once for wss (SessionTls.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "Delivery.h"
#include "LogLimit.h"
#include "OriginPolicy.h"
#include "PeerGate.h"
#include "PendingBytes.h"
#include "Settings.h"

namespace vantor {

// What the connections of one run share.
struct RunShared {
  const Settings& settings;
  CDeliveryQueue& delivery;
  CPendingBytes& pending;   // MAX_PENDING_BYTES
  COriginPolicy& origins;   // which pages may connect, and the questions to the user
  bool hostCheck = true;    // listening on loopback: Host must name loopback
  CPeerGate peerGate;       // who connects: refusals of other users' programs
  CLogLimit originRefusals;  // the log lines of refused origins, which any page can cause
  std::atomic<bool> stopping{false};
  std::atomic<int> liveSessions{0};
  std::atomic<uint64_t> stopProgress{0};  // messages written to pages since the stop began
};

// A connection's place among the open ones (RunShared::liveSessions, at most
// MAX_CONNECTIONS), held from its accept, before any handshake, until its session ends.
class CConnectionPlace {
 public:
  // Takes a place; none (false) when MAX_CONNECTIONS are open.
  explicit CConnectionPlace(RunShared& run) : m_pRun(&run) {
    if (static_cast<uint64_t>(run.liveSessions.fetch_add(1)) < run.settings.maxConnections) return;
    --run.liveSessions;
    m_pRun = nullptr;
  }
  ~CConnectionPlace() {
    if (m_pRun != nullptr) --m_pRun->liveSessions;
  }
  CConnectionPlace(CConnectionPlace&& other) noexcept : m_pRun(std::exchange(other.m_pRun, nullptr)) {}
  CConnectionPlace& operator=(CConnectionPlace&&) = delete;
  CConnectionPlace(const CConnectionPlace&) = delete;
  CConnectionPlace& operator=(const CConnectionPlace&) = delete;

  explicit operator bool() const { return m_pRun != nullptr; }

 private:
  RunShared* m_pRun;
};

// The socket's executor must be an I/O context that one thread runs (CIoThreads): the session
// runs everything there. The session holds the connection's place. `otherUser` set: the
// connection is another user's (CPeerGate), and each of its requests is refused.
void StartPlainSession(RunShared& run, CConnectionPlace&& place, uint32_t id, std::string peer,
                       std::string otherUser, boost::asio::ip::tcp::socket socket);
void StartTlsSession(RunShared& run, CConnectionPlace&& place, uint32_t id, std::string peer, std::string otherUser,
                     boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);

// "127.0.0.1:6080", "[::1]:6080".
std::string EndpointName(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace vantor
