// A small WebSocket and HTTP client on Boost.Beast for talking to the real library.
// Beast stays in TestClient*.cpp (TestClientBeast.h); every operation has a time limit so a
// fault fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor_test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

struct CConnectOptions {
  std::string m_sAddress = "127.0.0.1";   // where to connect
  std::string m_sHost = "127.0.0.1";      // the Host header (port appended unless m_bHostAsIs)
  bool m_bHostAsIs = false;
  std::optional<std::string> m_origin;    // the Origin header, when set
  bool m_bTls = false;
  std::string m_sCaFile;                  // trusted certificate for wss
};

struct CReceived {
  enum class Kind { Binary, Text, Closed, Error };
  Kind m_kind = Kind::Error;
  Bytes m_data;
  uint16_t m_nCloseCode = 0;  // Closed: the code of the server's close frame
  std::string m_sError;       // Error: what went wrong
};

class CWsClient {
 public:
  CWsClient();
  ~CWsClient();
  CWsClient(const CWsClient&) = delete;
  CWsClient& operator=(const CWsClient&) = delete;

  // True when the handshake succeeded; otherwise `httpStatus` is the refusal's status
  // (0 when there was no HTTP answer at all).
  bool Connect(uint16_t port, const CConnectOptions& options = {}, int* httpStatus = nullptr);
  bool SendBinary(const Bytes& message);
  // One frame of a binary message sent in pieces; the message ends with the `last` piece.
  bool SendPiece(const Bytes& piece, bool last);
  // Sends a ping and waits until the server's answer (its pong, or a close frame) can be
  // read, without reading it: the server has then read everything sent before the ping.
  bool PingAndAwaitAnswer();
  bool SendText(const std::string& text);
  CReceived Receive(std::chrono::milliseconds limit = 10s);
  // Sends a ping; the pong is seen by the next Receive (PongSeen).
  bool Ping();
  bool PongSeen() const;
  void Close();

 private:
  struct CImpl;
  std::unique_ptr<CImpl> m_impl;
};

struct CHttpReply {
  int m_nStatus = 0;  // 0: no answer
  std::map<std::string, std::string> m_headers;  // names in lower case
  std::string m_sBody;
};

CHttpReply HttpRequest(uint16_t port, const std::string& method, const std::string& target,
                       const std::string& host,
                       const std::map<std::string, std::string>& headers = {});

// The status of the answer to `request`, sent as it stands over a plain TCP connection
// (0: no HTTP answer).
int RawHttpStatus(uint16_t port, const std::string& request);

// A TCP port nobody listens on right now (asked of the OS).
uint16_t FreePort();

// True once something accepts TCP connections on 127.0.0.1:port.
bool CanConnect(uint16_t port, const std::string& address = "127.0.0.1");

// True when a socket can be bound to ::1.
bool HasIpv6Loopback();

// A TCP connection that sends nothing: to the server a page that has yet to send its
// handshake.
class CTcpConnection {
 public:
  CTcpConnection();
  ~CTcpConnection();
  CTcpConnection(const CTcpConnection&) = delete;
  CTcpConnection& operator=(const CTcpConnection&) = delete;

  bool Connect(uint16_t port);
  // True once the server has closed the connection, within `limit` (after which this side
  // closes it).
  bool ClosedByServer(std::chrono::milliseconds limit = 10s);
  void Close();

 private:
  struct CImpl;
  std::unique_ptr<CImpl> m_impl;
};

// A listening socket that holds a port for as long as it lives.
class CPortBlocker {
 public:
  explicit CPortBlocker(uint16_t port);
  ~CPortBlocker();
  CPortBlocker(const CPortBlocker&) = delete;
  CPortBlocker& operator=(const CPortBlocker&) = delete;
  bool Listening() const;

 private:
  struct CImpl;
  std::unique_ptr<CImpl> m_impl;
};

}  // namespace vantor_test
