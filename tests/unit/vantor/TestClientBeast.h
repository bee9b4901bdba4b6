// The Beast side of TestClient.h, shared by its units: TestClient.cpp (HTTP, ports, and
// CWsClient on an IWsConnection), TestClientPlain.cpp and TestClientTls.cpp (the WebSocket
// operations on one stream type each). Under a sanitizer one unit holding both stream types
// took minutes and gigabytes to compile; so does each operation instantiated once per
// handler type, hence one handler type (CDone) for all of them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "TestClient.h"

namespace vantor_test::beast_client {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The completion handler of every operation: keeps its error code.
struct CDone {
  beast::error_code* m_result;
  void operator()(beast::error_code ec, std::size_t = 0) const { *m_result = ec; }
};

// Runs one asynchronous operation to its end; the stream's own expiry bounds it.
template <class Start>
beast::error_code RunOne(net::io_context& io, Start&& start) {
  beast::error_code result = net::error::would_block;
  start(CDone{&result});
  io.restart();
  io.run();
  return result;
}

inline tcp::endpoint Endpoint(const std::string& address, uint16_t port) {
  return tcp::endpoint(net::ip::make_address(address), port);
}

// One WebSocket connection of a CWsClient.
class IWsConnection {
 public:
  virtual ~IWsConnection() = default;
  virtual bool SendBinary(const Bytes& message) = 0;
  virtual bool SendPiece(const Bytes& piece, bool last) = 0;
  virtual bool PingAndAwaitAnswer() = 0;
  virtual bool SendText(const std::string& text) = 0;
  virtual CReceived Receive(std::chrono::milliseconds limit) = 0;
  virtual bool Ping() = 0;
  virtual bool PongSeen() const = 0;
  virtual void Close() = 0;
};

// Connects over plain TCP (TestClientPlain.cpp) or TLS (TestClientTls.cpp). The connection
// is handed back whatever the handshake's outcome (`connected`), as its operations report
// their own failures; none when its stream could not be made (TLS: the certificate to
// trust could not be loaded).
std::unique_ptr<IWsConnection> ConnectPlain(uint16_t port, const CConnectOptions& options, int* httpStatus,
                                            bool& connected);
std::unique_ptr<IWsConnection> ConnectTls(uint16_t port, const CConnectOptions& options, int* httpStatus,
                                          bool& connected);

// The operations on one stream type.
template <class Ws>
class CWsConnection final : public IWsConnection {
 public:
  static constexpr bool kTls = std::is_same_v<Ws, TlsWs>;

  // False when the handshake fails, or for TLS when the certificate to trust cannot be loaded
  // (the stream is then not made: see HasStream).
  bool Open(uint16_t port, const CConnectOptions& options, int* httpStatus) {
    if constexpr (kTls) {
      beast::error_code ec;
      m_tls.load_verify_file(options.m_sCaFile, ec);
      if (ec) return false;
      m_ws.emplace(m_io, m_tls);
    } else {
      m_ws.emplace(m_io);
    }
    return Handshake(*m_ws, port, options, httpStatus);
  }

  bool HasStream() const { return m_ws.has_value(); }

  bool SendBinary(const Bytes& message) override {
    m_ws->binary(true);
    return Write(net::buffer(message));
  }

  bool SendPiece(const Bytes& piece, bool last) override {
    m_ws->binary(true);
    beast::get_lowest_layer(*m_ws).expires_after(10s);
    return !RunOne(m_io, [&](CDone h) { m_ws->async_write_some(last, net::buffer(piece), h); });
  }

  bool PingAndAwaitAnswer() override {
    if (!Ping()) return false;
    auto& tcpStream = beast::get_lowest_layer(*m_ws);
    net::steady_timer limit(m_io, 10s);
    bool readable = false;
    tcpStream.socket().async_wait(tcp::socket::wait_read, [&](beast::error_code ec) {
      readable = !ec;
      limit.cancel();
    });
    limit.async_wait([&](beast::error_code ec) {
      if (!ec) tcpStream.socket().cancel();
    });
    m_io.restart();
    m_io.run();
    return readable;
  }

  bool SendText(const std::string& text) override {
    m_ws->text(true);
    return Write(net::buffer(text));
  }

  CReceived Receive(std::chrono::milliseconds limit) override {
    Ws& ws = *m_ws;
    CReceived received;
    m_buffer.clear();
    beast::get_lowest_layer(ws).expires_after(limit);
    const beast::error_code ec = RunOne(m_io, [&](CDone h) { ws.async_read(m_buffer, h); });
    if (ec == websocket::error::closed) {
      received.m_kind = CReceived::Kind::Closed;
      received.m_nCloseCode = static_cast<uint16_t>(ws.reason().code);
    } else if (ec) {
      received.m_kind = CReceived::Kind::Error;
      received.m_sError = ec.message();
    } else {
      received.m_kind = ws.got_binary() ? CReceived::Kind::Binary : CReceived::Kind::Text;
      const auto* data = static_cast<const uint8_t*>(m_buffer.data().data());
      received.m_data.assign(data, data + m_buffer.size());
    }
    return received;
  }

  bool Ping() override {
    beast::get_lowest_layer(*m_ws).expires_after(10s);
    return !RunOne(m_io, [&](CDone h) { m_ws->async_ping({}, h); });
  }

  bool PongSeen() const override { return m_bPong; }

  void Close() override {
    beast::get_lowest_layer(*m_ws).expires_after(5s);
    RunOne(m_io, [&](CDone h) { m_ws->async_close(websocket::close_code::normal, h); });
  }

 private:
  bool Handshake(Ws& ws, uint16_t port, const CConnectOptions& options, int* httpStatus) {
    auto& tcpStream = beast::get_lowest_layer(ws);
    tcpStream.expires_after(10s);
    if (RunOne(m_io, [&](CDone h) { tcpStream.async_connect(Endpoint(options.m_sAddress, port), h); })) return false;
    if constexpr (kTls) {
      auto& tlsStream = ws.next_layer();
      SSL_set_tlsext_host_name(tlsStream.native_handle(), "localhost");
      tlsStream.set_verify_mode(ssl::verify_peer);
      tlsStream.set_verify_callback(ssl::host_name_verification("localhost"));
      tcpStream.expires_after(10s);
      if (RunOne(m_io, [&](CDone h) { tlsStream.async_handshake(ssl::stream_base::client, h); })) return false;
    }
    if (options.m_origin) {
      const std::string origin = *options.m_origin;
      ws.set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    }
    const std::string host = options.m_bHostAsIs ? options.m_sHost : options.m_sHost + ":" + std::to_string(port);
    websocket::response_type response;
    tcpStream.expires_after(10s);
    const beast::error_code ec = RunOne(m_io, [&](CDone h) { ws.async_handshake(response, host, "/", h); });
    if (httpStatus) *httpStatus = static_cast<int>(response.result_int());
    if (ec) return false;
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) m_bPong = true;
    });
    return true;
  }

  bool Write(net::const_buffer message) {
    beast::get_lowest_layer(*m_ws).expires_after(10s);
    return !RunOne(m_io, [&](CDone h) { m_ws->async_write(message, h); });
  }

  net::io_context m_io;
  ssl::context m_tls{ssl::context::tls_client};
  std::optional<Ws> m_ws;  // made by Open
  beast::flat_buffer m_buffer;
  bool m_bPong = false;
};

// What ConnectPlain and ConnectTls are, each for its own stream type.
template <class Ws>
std::unique_ptr<IWsConnection> Connect(uint16_t port, const CConnectOptions& options, int* httpStatus,
                                       bool& connected) {
  auto connection = std::make_unique<CWsConnection<Ws>>();
  connected = connection->Open(port, options, httpStatus);
  if (!connection->HasStream()) return nullptr;
  return connection;
}

}  // namespace vantor_test::beast_client
