// The accept path's question of who connects: loopback is shared by every user of the
// machine, so a connection whose other end is another user's program, or one whose user
// cannot be told, is refused before any request of it is served.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace vantor {

class CPeerGate {
 public:
  // Empty when the connection may go on; otherwise whom it is refused for ("uid 65534", a
  // SID, or why its user is unknown), logged: ten lines at once at most, then one a second,
  // the next line counting those left out, so that another user cannot fill the log.
  std::string Check(const boost::asio::ip::tcp::socket& socket, const std::string& peerName);

 private:
  void Log(const std::string& peerName, const std::string& reason);

  std::mutex m_Lock;
  std::chrono::steady_clock::time_point m_LastRefill{};
  int64_t m_nTokens = 0;  // lines that may be written now
  uint64_t m_nUnlogged = 0;
};

}  // namespace vantor
