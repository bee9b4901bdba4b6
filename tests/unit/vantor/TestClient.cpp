#include "TestClient.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vantor_test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Runs one asynchronous operation to its end; the stream's own expiry bounds it.
template <class Start>
beast::error_code RunOne(net::io_context& io, Start&& start) {
  beast::error_code result = net::error::would_block;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  io.restart();
  io.run();
  return result;
}

tcp::endpoint Endpoint(const std::string& address, uint16_t port) {
  return tcp::endpoint(net::ip::make_address(address), port);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

struct CWsClient::CImpl {
  net::io_context m_io;
  ssl::context m_tls{ssl::context::tls_client};
  std::variant<std::monostate, PlainWs, TlsWs> m_ws;
  beast::flat_buffer m_buffer;
  bool m_bPong = false;

  template <class Fn>
  auto With(Fn&& fn) {
    return std::visit(
        [&](auto& ws) -> decltype(fn(std::get<PlainWs>(m_ws))) {
          if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>)
            return decltype(fn(std::get<PlainWs>(m_ws)))();
          else
            return fn(ws);
        },
        m_ws);
  }

  template <class Ws>
  bool Handshake(Ws& ws, uint16_t port, const CConnectOptions& options, int* httpStatus) {
    auto& tcpStream = beast::get_lowest_layer(ws);
    tcpStream.expires_after(10s);
    if (RunOne(m_io, [&](auto h) { tcpStream.async_connect(Endpoint(options.m_sAddress, port), h); })) return false;
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      auto& tlsStream = ws.next_layer();
      SSL_set_tlsext_host_name(tlsStream.native_handle(), "localhost");
      tlsStream.set_verify_mode(ssl::verify_peer);
      tlsStream.set_verify_callback(ssl::host_name_verification("localhost"));
      tcpStream.expires_after(10s);
      if (RunOne(m_io, [&](auto h) { tlsStream.async_handshake(ssl::stream_base::client, h); })) return false;
    }
    if (options.m_origin) {
      const std::string origin = *options.m_origin;
      ws.set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    }
    const std::string host = options.m_bHostAsIs ? options.m_sHost : options.m_sHost + ":" + std::to_string(port);
    websocket::response_type response;
    tcpStream.expires_after(10s);
    const beast::error_code ec = RunOne(m_io, [&](auto h) { ws.async_handshake(response, host, "/", h); });
    if (httpStatus) *httpStatus = static_cast<int>(response.result_int());
    if (ec) return false;
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) m_bPong = true;
    });
    return true;
  }
};

CWsClient::CWsClient() : m_impl(std::make_unique<CImpl>()) {}
CWsClient::~CWsClient() = default;

bool CWsClient::Connect(uint16_t port, const CConnectOptions& options, int* httpStatus) {
  if (httpStatus) *httpStatus = 0;
  if (options.m_bTls) {
    beast::error_code ec;
    m_impl->m_tls.load_verify_file(options.m_sCaFile, ec);
    if (ec) return false;
    auto& ws = m_impl->m_ws.emplace<TlsWs>(m_impl->m_io, m_impl->m_tls);
    return m_impl->Handshake(ws, port, options, httpStatus);
  }
  auto& ws = m_impl->m_ws.emplace<PlainWs>(m_impl->m_io);
  return m_impl->Handshake(ws, port, options, httpStatus);
}

bool CWsClient::SendBinary(const Bytes& message) {
  return m_impl->With([&](auto& ws) {
    ws.binary(true);
    beast::get_lowest_layer(ws).expires_after(10s);
    return !RunOne(m_impl->m_io, [&](auto h) { ws.async_write(net::buffer(message), h); });
  });
}

bool CWsClient::SendPiece(const Bytes& piece, bool last) {
  return m_impl->With([&](auto& ws) {
    ws.binary(true);
    beast::get_lowest_layer(ws).expires_after(10s);
    return !RunOne(m_impl->m_io, [&](auto h) { ws.async_write_some(last, net::buffer(piece), h); });
  });
}

bool CWsClient::PingAndAwaitAnswer() {
  return m_impl->With([&](auto& ws) {
    auto& tcpStream = beast::get_lowest_layer(ws);
    tcpStream.expires_after(10s);
    if (RunOne(m_impl->m_io, [&](auto h) { ws.async_ping({}, h); })) return false;
    net::steady_timer limit(m_impl->m_io, 10s);
    bool readable = false;
    tcpStream.socket().async_wait(tcp::socket::wait_read, [&](beast::error_code ec) {
      readable = !ec;
      limit.cancel();
    });
    limit.async_wait([&](beast::error_code ec) {
      if (!ec) tcpStream.socket().cancel();
    });
    m_impl->m_io.restart();
    m_impl->m_io.run();
    return readable;
  });
}

bool CWsClient::SendText(const std::string& text) {
  return m_impl->With([&](auto& ws) {
    ws.text(true);
    beast::get_lowest_layer(ws).expires_after(10s);
    return !RunOne(m_impl->m_io, [&](auto h) { ws.async_write(net::buffer(text), h); });
  });
}

CReceived CWsClient::Receive(std::chrono::milliseconds limit) {
  return m_impl->With([&](auto& ws) {
    CReceived received;
    m_impl->m_buffer.clear();
    beast::get_lowest_layer(ws).expires_after(limit);
    const beast::error_code ec = RunOne(m_impl->m_io, [&](auto h) { ws.async_read(m_impl->m_buffer, h); });
    if (ec == websocket::error::closed) {
      received.m_kind = CReceived::Kind::Closed;
      received.m_nCloseCode = static_cast<uint16_t>(ws.reason().code);
    } else if (ec) {
      received.m_kind = CReceived::Kind::Error;
      received.m_sError = ec.message();
    } else {
      received.m_kind = ws.got_binary() ? CReceived::Kind::Binary : CReceived::Kind::Text;
      const auto* data = static_cast<const uint8_t*>(m_impl->m_buffer.data().data());
      received.m_data.assign(data, data + m_impl->m_buffer.size());
    }
    return received;
  });
}

bool CWsClient::Ping() {
  return m_impl->With([&](auto& ws) {
    beast::get_lowest_layer(ws).expires_after(10s);
    return !RunOne(m_impl->m_io, [&](auto h) { ws.async_ping({}, h); });
  });
}

bool CWsClient::PongSeen() const { return m_impl->m_bPong; }

void CWsClient::Close() {
  m_impl->With([&](auto& ws) {
    beast::get_lowest_layer(ws).expires_after(5s);
    RunOne(m_impl->m_io, [&](auto h) { ws.async_close(websocket::close_code::normal, h); });
    return true;
  });
}

CHttpReply HttpRequest(uint16_t port, const std::string& method, const std::string& target, const std::string& host,
                       const std::map<std::string, std::string>& headers) {
  CHttpReply reply;
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(10s);
  if (RunOne(io, [&](auto h) { stream.async_connect(Endpoint("127.0.0.1", port), h); })) return reply;
  http::request<http::empty_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, host);
  for (const auto& [name, value] : headers) request.set(name, value);
  stream.expires_after(10s);
  if (RunOne(io, [&](auto h) { http::async_write(stream, request, h); })) return reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  if (request.method() == http::verb::head) parser.skip(true);
  stream.expires_after(10s);
  if (RunOne(io, [&](auto h) { http::async_read(stream, buffer, parser, h); })) return reply;
  const auto& response = parser.get();
  reply.m_nStatus = static_cast<int>(response.result_int());
  for (const auto& field : response)
    reply.m_headers[Lower(std::string(field.name_string()))] = std::string(field.value());
  reply.m_sBody = response.body();
  return reply;
}

int RawHttpStatus(uint16_t port, const std::string& request) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(10s);
  if (RunOne(io, [&](auto h) { stream.async_connect(Endpoint("127.0.0.1", port), h); })) return 0;
  stream.expires_after(10s);
  if (RunOne(io, [&](auto h) { net::async_write(stream, net::buffer(request), h); })) return 0;
  std::string answer;
  stream.expires_after(10s);
  if (RunOne(io, [&](auto h) { net::async_read_until(stream, net::dynamic_buffer(answer), "\r\n", h); })) return 0;
  // "HTTP/1.1 400 Bad Request"
  if (answer.compare(0, 5, "HTTP/") != 0) return 0;
  const size_t blank = answer.find(' ');
  return blank == std::string::npos ? 0 : std::atoi(answer.c_str() + blank + 1);
}

uint16_t FreePort() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

bool CanConnect(uint16_t port, const std::string& address) {
  net::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(Endpoint(address, port), ec);
  return !ec;
}

bool HasIpv6Loopback() {
  net::io_context io;
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::address_v6::loopback(), 0);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  return !ec;
}

struct CTcpConnection::CImpl {
  net::io_context m_io;
  beast::tcp_stream m_stream{m_io};
};

CTcpConnection::CTcpConnection() : m_impl(std::make_unique<CImpl>()) {}

CTcpConnection::~CTcpConnection() = default;

bool CTcpConnection::Connect(uint16_t port) {
  m_impl->m_stream.expires_after(10s);
  return !RunOne(m_impl->m_io, [&](auto handler) {
    m_impl->m_stream.async_connect(Endpoint("127.0.0.1", port), handler);
  });
}

bool CTcpConnection::ClosedByServer(std::chrono::milliseconds limit) {
  char byte;
  m_impl->m_stream.expires_after(limit);
  const beast::error_code ec = RunOne(m_impl->m_io, [&](auto handler) {
    m_impl->m_stream.async_read_some(net::buffer(&byte, 1), handler);
  });
  return ec == net::error::eof || ec == net::error::connection_reset || ec == net::error::connection_aborted;
}

void CTcpConnection::Close() {
  beast::error_code ignored;
  m_impl->m_stream.socket().close(ignored);
}

struct CPortBlocker::CImpl {
  net::io_context m_io;
  tcp::acceptor m_acceptor{m_io};
  bool m_bListening = false;
};

CPortBlocker::CPortBlocker(uint16_t port) : m_impl(std::make_unique<CImpl>()) {
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  m_impl->m_acceptor.open(endpoint.protocol(), ec);
  if (!ec) m_impl->m_acceptor.bind(endpoint, ec);
  if (!ec) m_impl->m_acceptor.listen(net::socket_base::max_listen_connections, ec);
  m_impl->m_bListening = !ec;
}

CPortBlocker::~CPortBlocker() = default;

bool CPortBlocker::Listening() const { return m_impl->m_bListening; }

}  // namespace vantor_test
