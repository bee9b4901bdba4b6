// The accept path's question of who connects: loopback is shared by every user of the
// machine, so a connection whose other end is another user's program, or one whose user
// cannot be told, is refused before any request of it is served.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "LogLimit.h"

namespace vantor {

class CPeerGate {
 public:
  // Empty when the connection may go on; otherwise whom it is refused for ("uid 65534", a
  // SID, or why its user is unknown), logged within CLogLimit's bound.
  std::string Check(const boost::asio::ip::tcp::socket& socket, const std::string& peerName);

 private:
  void Log(const std::string& peerName, const std::string& reason);

  CLogLimit m_Lines;
};

}  // namespace vantor
