/*
 * Gives tests a blocking client made from asynchronous Beast calls: RunOne starts one operation
 * and runs the io_context until it has finished or the stream's expiry has ended it. CWsClient
 * passes its calls on to an IWsConnection, plain or TLS, chosen when it connects, while each HTTP
 * helper opens a connection of its own and drops it on return. Failures come back as false, 0 or
 * an error kind, so a test can assert on them. The port helpers use synchronous sockets instead.
 */
#include "TestClient.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "TestClientBeast.h"

namespace vantor_test {
namespace {

using namespace beast_client;

std::string Lower(std::string text) {
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Before Connect, and after a TLS connect that could not load its certificate, there is no
// connection: every operation fails.
struct CWsClient::CImpl {
  std::unique_ptr<IWsConnection> m_connection;
};

CWsClient::CWsClient() : m_impl(std::make_unique<CImpl>()) {}
// Defined here, where CImpl is complete, because unique_ptr cannot delete an incomplete type.
CWsClient::~CWsClient() = default;

bool CWsClient::Connect(uint16_t port, const CConnectOptions& options, int* httpStatus) {
  // Handshake sets the status only once it has tried the WebSocket upgrade, so a refused TCP
  // connect or a failed TLS handshake leaves this 0.
  if (httpStatus) *httpStatus = 0;
  bool connected = false;
  // A second Connect destroys the earlier connection without a close frame, but only after the new
  // attempt has ended. After a failed handshake the new connection is still kept.
  m_impl->m_connection = options.m_bTls ? ConnectTls(port, options, httpStatus, connected)
                                        : ConnectPlain(port, options, httpStatus, connected);
  return connected;
}

bool CWsClient::SendBinary(const Bytes& message) {
  return m_impl->m_connection && m_impl->m_connection->SendBinary(message);
}

bool CWsClient::SendPiece(const Bytes& piece, bool last) {
  return m_impl->m_connection && m_impl->m_connection->SendPiece(piece, last);
}

bool CWsClient::PingAndAwaitAnswer() { return m_impl->m_connection && m_impl->m_connection->PingAndAwaitAnswer(); }

bool CWsClient::SendText(const std::string& text) {
  return m_impl->m_connection && m_impl->m_connection->SendText(text);
}

CReceived CWsClient::Receive(std::chrono::milliseconds limit) {
  // A default CReceived has kind Error and an empty m_sError.
  return m_impl->m_connection ? m_impl->m_connection->Receive(limit) : CReceived();
}

bool CWsClient::Ping() { return m_impl->m_connection && m_impl->m_connection->Ping(); }

bool CWsClient::PongSeen() const { return m_impl->m_connection && m_impl->m_connection->PongSeen(); }

void CWsClient::Close() {
  if (m_impl->m_connection) m_impl->m_connection->Close();
}

CHttpReply HttpRequest(uint16_t port, const std::string& method, const std::string& target, const std::string& host,
                       const std::map<std::string, std::string>& headers) {
  CHttpReply reply;
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(10s);
  // RunOne's error code is true on failure, so each early return hands back status 0. The expiry
  // is set anew before each step, as it counts from that call: connect, write and read may take 10
  // s each, 30 s together.
  if (RunOne(io, [&](CDone h) { stream.async_connect(Endpoint("127.0.0.1", port), h); })) return reply;
  http::request<http::empty_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, host);
  // set replaces a field of the same name, so a "Host" entry in `headers` wins over `host`.
  for (const auto& [name, value] : headers) request.set(name, value);
  stream.expires_after(10s);
  if (RunOne(io, [&](CDone h) { http::async_write(stream, request, h); })) return reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit for response bodies; a body over 64 MiB fails the read and leaves
  // the status 0.
  parser.body_limit(64 * 1024 * 1024);
  // The answer to HEAD may carry a Content-Length but has no body; without this the parser would
  // wait for one.
  if (request.method() == http::verb::head) parser.skip(true);
  stream.expires_after(10s);
  if (RunOne(io, [&](CDone h) { http::async_read(stream, buffer, parser, h); })) return reply;
  const auto& response = parser.get();
  reply.m_nStatus = static_cast<int>(response.result_int());
  // Of a field sent more than once only the last value stays.
  for (const auto& field : response)
    reply.m_headers[Lower(std::string(field.name_string()))] = std::string(field.value());
  reply.m_sBody = response.body();
  return reply;
}

int RawHttpStatus(uint16_t port, const std::string& request) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(10s);
  if (RunOne(io, [&](CDone h) { stream.async_connect(Endpoint("127.0.0.1", port), h); })) return 0;
  stream.expires_after(10s);
  if (RunOne(io, [&](CDone h) { net::async_write(stream, net::buffer(request), h); })) return 0;
  std::string answer;
  stream.expires_after(10s);
  // May read past the first line, which does no harm as only the status line is looked at.
  if (RunOne(io, [&](CDone h) { net::async_read_until(stream, net::dynamic_buffer(answer), "\r\n", h); })) return 0;
  // "HTTP/1.1 400 Bad Request"
  if (answer.compare(0, 5, "HTTP/") != 0) return 0;
  const size_t blank = answer.find(' ');
  // In the example the blank is at index 8, and atoi reads "400" from index 9 and stops at the
  // next blank.
  return blank == std::string::npos ? 0 : std::atoi(answer.c_str() + blank + 1);
}

uint16_t FreePort() {
  net::io_context io;
  // Port 0 lets the OS choose. The acceptor closes on return, so nothing reserves the port until
  // the caller binds it.
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

bool CanConnect(uint16_t port, const std::string& address) {
  net::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  // The socket closes on return, so a listening server sees a connection that ends without sending
  // anything.
  socket.connect(Endpoint(address, port), ec);
  return !ec;
}

bool HasIpv6Loopback() {
  net::io_context io;
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::address_v6::loopback(), 0);
  // open fails where the system has no IPv6, bind where ::1 is not available; port 0 keeps a port
  // in use from looking like either.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  return !ec;
}

struct CTcpConnection::CImpl {
  net::io_context m_io;
  // Declared after m_io, which it needs when made and must not outlive.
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
  // A byte from the server gives no error and an elapsed limit gives a timeout, so both count as
  // not closed. An orderly close arrives as eof, an abrupt one as a reset or abort.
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
  // Step by step with error codes, so a taken port shows in Listening() instead of throwing.
  // Nothing is ever accepted, yet the OS completes connects from the backlog, so CanConnect can
  // succeed here.
  m_impl->m_acceptor.open(endpoint.protocol(), ec);
  if (!ec) m_impl->m_acceptor.bind(endpoint, ec);
  if (!ec) m_impl->m_acceptor.listen(net::socket_base::max_listen_connections, ec);
  m_impl->m_bListening = !ec;
}

CPortBlocker::~CPortBlocker() = default;

bool CPortBlocker::Listening() const { return m_impl->m_bListening; }

}  // namespace vantor_test
