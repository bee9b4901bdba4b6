// The WebSocket server on Boost.Beast: one listener per address and port, one session per
// connection. A session reads the HTTP request itself, so that Host and Origin are checked
// before the upgrade, and answers plain HTTP requests on the same port. Everything a
// session does runs on its own strand; the service's callback runs on the delivery thread.
#include "Server.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "Delivery.h"
#include "HandshakeRules.h"
#include "HttpResponder.h"
#include "MessageCheck.h"
#include "Registry.h"
#include "quillet/quillet.h"

namespace vantor {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr auto kWsHandshakeTimeout = std::chrono::seconds(30);
// Pings go out after half of this without traffic; a page that answers none is dropped.
constexpr auto kWsIdleTimeout = std::chrono::seconds(300);
constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr auto kStopPoll = std::chrono::milliseconds(20);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr unsigned kHeaderLimit = 16 * 1024;
constexpr unsigned kBodyLimit = 64 * 1024;
// A connection stops being read while this much of it waits for the delivery thread.
constexpr size_t kInboundMessages = 64;
constexpr uint64_t kInboundBytes = 64ull * 1024 * 1024;
constexpr int kIoThreads = 2;
constexpr size_t kLoggedHeaderChars = 120;

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// A header value as it may appear in a log line: cut short, control characters replaced.
std::string Printable(beast::string_view text) {
  std::string out(text.data(), std::min(text.size(), kLoggedHeaderChars));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

std::string EndpointName(const tcp::endpoint& endpoint) {
  const net::ip::address address = endpoint.address();
  std::string name;
  if (address.is_v6()) name += '[';
  name += address.to_string();
  if (address.is_v6()) name += ']';
  name += ':';
  name += std::to_string(endpoint.port());
  return name;
}

std::string PeerName(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint endpoint = socket.remote_endpoint(ec);
  return ec ? std::string("?") : EndpointName(endpoint);
}

bool IsQuietEnd(const beast::error_code& ec) {
  return ec == net::error::operation_aborted || ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == beast::error::timeout || ec == net::ssl::error::stream_truncated;
}

// What the connections of one run share.
struct CRunShared {
  const CSettings& m_settings;
  CDeliveryQueue& m_delivery;
  bool m_bHostCheck = true;
  std::atomic<bool> m_bStopping{false};
  std::atomic<int> m_nLiveSessions{0};
};

template <class NextLayer>
class CSession final : public IConnection,
                       public IInboundSource,
                       public std::enable_shared_from_this<CSession<NextLayer>> {
 public:
  static constexpr bool kTls = std::is_same_v<NextLayer, TlsStream>;

  template <class... Args>
  CSession(CRunShared& run, uint32_t id, std::string peer, Args&&... args)
      : m_run(run), m_nId(id), m_sPeer(std::move(peer)), m_ws(std::forward<Args>(args)...) {
    ++m_run.m_nLiveSessions;
  }

  ~CSession() override {
    registry::Remove(m_nId);
    --m_run.m_nLiveSessions;
  }

  void Start() {
    registry::Add(m_nId, this->weak_from_this());
    net::dispatch(m_ws.get_executor(), beast::bind_front_handler(&CSession::DoStart, this->shared_from_this()));
  }

  uint32_t Id() const override { return m_nId; }

  // Any thread.
  void Send(const SharedMessage& message) override {
    net::post(m_ws.get_executor(), [self = this->shared_from_this(), message] { self->Enqueue(message); });
  }

  // Any thread.
  void Close() override {
    net::post(m_ws.get_executor(), [self = this->shared_from_this()] { self->DoClose(); });
  }

  // The delivery thread.
  void OnDelivered(size_t size) override {
    --m_nPendingCount;
    m_nPendingBytes -= size;
    if (m_bPaused.load()) net::post(m_ws.get_executor(), [self = this->shared_from_this()] { self->MaybeResume(); });
  }

 private:
  // ---- transport and HTTP ----

  void DoStart() {
    if (m_run.m_bStopping) {
      CloseTransport();
      return;
    }
    beast::get_lowest_layer(m_ws).expires_after(kHttpTimeout);
    if constexpr (kTls) {
      m_ws.next_layer().async_handshake(
          ssl::stream_base::server, beast::bind_front_handler(&CSession::OnTlsHandshake, this->shared_from_this()));
    } else {
      ReadRequest();
    }
  }

  void OnTlsHandshake(beast::error_code ec) {
    if (ec) {
      if (ec != net::error::operation_aborted)
        log_write(2, "vantor::CSession::OnTlsHandshake, conn=%u from %s: %s", m_nId, m_sPeer.c_str(),
                  ec.message().c_str());
      return;
    }
    ReadRequest();
  }

  void ReadRequest() {
    if (m_bClosing) {
      CloseTransport();
      return;
    }
    m_parser.emplace();
    m_parser->header_limit(kHeaderLimit);
    m_parser->body_limit(kBodyLimit);
    beast::get_lowest_layer(m_ws).expires_after(kHttpTimeout);
    http::async_read(m_ws.next_layer(), m_httpBuffer, *m_parser,
                     beast::bind_front_handler(&CSession::OnRequest, this->shared_from_this()));
  }

  void OnRequest(beast::error_code ec, size_t) {
    if (ec) {
      if (!IsQuietEnd(ec))
        log_write(2, "vantor::CSession::OnRequest, conn=%u from %s: %s", m_nId, m_sPeer.c_str(), ec.message().c_str());
      CloseTransport();
      return;
    }
    const HttpRequest& request = m_parser->get();
    const beast::string_view host = request[http::field::host];
    if (m_run.m_bHostCheck && !IsLoopbackHost(View(host))) {
      log_write(1, "vantor::CSession::OnRequest, conn=%u from %s refused: Host \"%s\" does not name loopback", m_nId,
                m_sPeer.c_str(), Printable(host).c_str());
      WriteHttp(Refuse(request));
      return;
    }
    if (websocket::is_upgrade(request)) {
      const auto origin = request.find(http::field::origin);
      const bool hasOrigin = origin != request.end();
      const std::string_view originText = hasOrigin ? View(origin->value()) : std::string_view();
      if (!IsOriginAllowed(hasOrigin, originText, m_run.m_settings.m_allowedOrigins)) {
        log_write(1, "vantor::CSession::OnRequest, conn=%u from %s refused: Origin \"%s\" is not allowed", m_nId,
                  m_sPeer.c_str(), Printable(origin->value()).c_str());
        WriteHttp(Refuse(request));
        return;
      }
      Accept(request);
      return;
    }
    WriteHttp(RespondToHttp(request, m_run.m_settings.m_sWwwDir));
  }

  void WriteHttp(http::message_generator&& message) {
    const bool keepAlive = message.keep_alive();
    beast::async_write(m_ws.next_layer(), std::move(message),
                       [self = this->shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                         self->OnHttpWritten(keepAlive, ec);
                       });
  }

  void OnHttpWritten(bool keepAlive, beast::error_code ec) {
    if (ec) {
      CloseTransport();
    } else if (keepAlive) {
      ReadRequest();
    } else {
      EndTransport();
    }
  }

  // The orderly end of a connection that never became a WebSocket.
  void EndTransport() {
    if constexpr (kTls) {
      beast::get_lowest_layer(m_ws).expires_after(kStopGrace);
      m_ws.next_layer().async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      m_ws.next_layer().socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  // Drops the connection at once; pending operations end with operation_aborted.
  void CloseTransport() { beast::get_lowest_layer(m_ws).close(); }

  // ---- WebSocket ----

  void Accept(const HttpRequest& request) {
    beast::get_lowest_layer(m_ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kWsHandshakeTimeout;
    timeouts.idle_timeout = kWsIdleTimeout;
    timeouts.keep_alive_pings = true;
    m_ws.set_option(timeouts);
    m_ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "quintar"); }));
    m_ws.read_message_max(static_cast<size_t>(m_run.m_settings.m_nMaxMessageSize));
    m_ws.binary(true);
    // One frame per message: a large file reply goes out in big writes, not 4 KiB frames.
    m_ws.auto_fragment(false);
    m_ws.async_accept(request, beast::bind_front_handler(&CSession::OnAccept, this->shared_from_this()));
  }

  void OnAccept(beast::error_code ec) {
    if (ec) {
      if (ec != net::error::operation_aborted)
        log_write(1, "vantor::CSession::OnAccept, conn=%u from %s: handshake failed: %s", m_nId, m_sPeer.c_str(),
                  ec.message().c_str());
      return;
    }
    m_bOpen = true;
    log_write(2, "vantor::CSession::OnAccept, conn=%u opened from %s%s", m_nId, m_sPeer.c_str(), kTls ? " (wss)" : "");
    if (m_bClosing) {  // a stop came during the handshake
      m_bClosing = false;
      DoClose();
    }
    DoRead();
  }

  void DoRead() { m_ws.async_read(m_readBuffer, beast::bind_front_handler(&CSession::OnRead, this->shared_from_this())); }

  void OnRead(beast::error_code ec, size_t) {
    if (ec) {
      OnReadEnded(ec);
      return;
    }
    if (!m_ws.got_binary()) {
      log_write(1, "vantor::CSession::OnRead, conn=%u: text message of %u bytes ignored", m_nId,
                static_cast<unsigned>(m_readBuffer.size()));
      m_readBuffer.clear();
      DoRead();
      return;
    }
    // The message's own buffer travels to the delivery thread; the next read gets a new one.
    auto owner = std::make_shared<beast::flat_buffer>(std::move(m_readBuffer));
    m_readBuffer = beast::flat_buffer();
    auto* data = static_cast<uint8_t*>(owner->data().data());
    const size_t size = owner->size();
    if (CheckMessage(data, size, m_nId) && !m_run.m_bStopping) {
      ++m_nPendingCount;
      m_nPendingBytes += size;
      m_run.m_delivery.Push(CInbound{this->shared_from_this(), std::move(owner), data, size});
    }
    ContinueReading();
  }

  bool OverInboundBound() const { return m_nPendingCount >= kInboundMessages || m_nPendingBytes >= kInboundBytes; }

  // Inbound back-pressure. The pause flag is set before the bound is checked again, and the
  // delivery thread lowers the counts before it looks at the flag, so a delivery that ends
  // in between is seen by one side or the other.
  void ContinueReading() {
    if (!OverInboundBound()) {
      DoRead();
      return;
    }
    m_bPaused = true;
    if (!OverInboundBound()) {
      m_bPaused = false;
      DoRead();
    }
  }

  void MaybeResume() {
    if (m_bPaused && !OverInboundBound() && !m_bReadEnded) {
      m_bPaused = false;
      DoRead();
    }
  }

  void OnReadEnded(beast::error_code ec) {
    m_bReadEnded = true;
    m_bOpen = false;
    if (ec == websocket::error::closed)
      log_write(2, "vantor::CSession::OnRead, conn=%u closed (code %u)", m_nId,
                static_cast<unsigned>(m_ws.reason().code));
    else if (ec != net::error::operation_aborted)
      log_write(2, "vantor::CSession::OnRead, conn=%u ended: %s", m_nId, ec.message().c_str());
    DropQueued();
  }

  void Enqueue(const SharedMessage& message) {
    if (!m_bOpen || m_bClosing) return;
    if (m_nQueuedBytes + message->size() > m_run.m_settings.m_nSendQueueLimit) {
      log_write(1, "vantor::CSession::Send, conn=%u: more than %llu bytes wait to be sent, the page does not read; closing",
                m_nId, static_cast<unsigned long long>(m_run.m_settings.m_nSendQueueLimit));
      Abort();
      return;
    }
    m_queue.push_back(message);
    m_nQueuedBytes += message->size();
    if (!m_bWriting) DoWrite();
  }

  void DoWrite() {
    m_bWriting = true;
    m_ws.async_write(net::buffer(*m_queue.front()),
                     beast::bind_front_handler(&CSession::OnWrite, this->shared_from_this()));
  }

  void OnWrite(beast::error_code ec, size_t) {
    m_bWriting = false;
    if (ec) {
      if (ec != net::error::operation_aborted && ec != websocket::error::closed)
        log_write(2, "vantor::CSession::OnWrite, conn=%u: %s", m_nId, ec.message().c_str());
      DropQueued();
      return;
    }
    m_nQueuedBytes -= m_queue.front()->size();
    m_queue.pop_front();
    if (!m_queue.empty()) {
      DoWrite();
    } else if (m_bCloseAfterWrites) {
      m_bCloseAfterWrites = false;
      StartClose();
    }
  }

  // Forgets what waits to be sent, except a message being written (its bytes are in use).
  void DropQueued() {
    while (m_queue.size() > (m_bWriting ? 1u : 0u)) m_queue.pop_back();
    m_nQueuedBytes = m_queue.empty() ? 0 : m_queue.front()->size();
  }

  // A page over its send-queue cap: a close frame would wait behind the bytes it does not
  // read, so the transport is dropped.
  void Abort() {
    m_bOpen = false;
    m_bClosing = true;
    DropQueued();
    CloseTransport();
  }

  // Stop: what was queued is still sent, then the close frame.
  void DoClose() {
    if (m_bClosing) return;
    m_bClosing = true;
    if (!m_bOpen) {
      CloseTransport();
      return;
    }
    if (m_bWriting)
      m_bCloseAfterWrites = true;
    else
      StartClose();
  }

  void StartClose() {
    m_ws.async_close(websocket::close_code::going_away,
                     [self = this->shared_from_this()](beast::error_code ec) {
                       if (ec && ec != net::error::operation_aborted)
                         log_write(2, "vantor::CSession::Close, conn=%u: %s", self->m_nId, ec.message().c_str());
                     });
  }

  CRunShared& m_run;
  const uint32_t m_nId;
  const std::string m_sPeer;
  websocket::stream<NextLayer> m_ws;
  beast::flat_buffer m_httpBuffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  beast::flat_buffer m_readBuffer;
  std::deque<SharedMessage> m_queue;
  uint64_t m_nQueuedBytes = 0;
  bool m_bOpen = false;
  bool m_bWriting = false;
  bool m_bClosing = false;
  bool m_bCloseAfterWrites = false;
  bool m_bReadEnded = false;
  std::atomic<bool> m_bPaused{false};
  std::atomic<size_t> m_nPendingCount{0};
  std::atomic<uint64_t> m_nPendingBytes{0};
};

class IListener {
 public:
  virtual ~IListener() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

template <class NextLayer>
class CListener final : public IListener, public std::enable_shared_from_this<CListener<NextLayer>> {
 public:
  CListener(net::io_context& io, CRunShared& run, ssl::context* tls)
      : m_io(io), m_run(run), m_tls(tls), m_acceptor(net::make_strand(io)), m_retry(m_acceptor.get_executor()) {}

  bool Open(const tcp::endpoint& endpoint, beast::error_code& ec) {
    m_acceptor.open(endpoint.protocol(), ec);
    if (ec) return false;
    m_acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (endpoint.address().is_v6()) {
      // "::" means every address of both families; any other v6 address only itself.
      m_acceptor.set_option(net::ip::v6_only(!endpoint.address().is_unspecified()), ec);
    }
    m_acceptor.bind(endpoint, ec);
    if (ec) return false;
    m_acceptor.listen(net::socket_base::max_listen_connections, ec);
    return !ec;
  }

  void Start() override {
    net::dispatch(m_acceptor.get_executor(), beast::bind_front_handler(&CListener::DoAccept, this->shared_from_this()));
  }

  void Stop() override {
    net::post(m_acceptor.get_executor(), [self = this->shared_from_this()] {
      beast::error_code ec;
      self->m_acceptor.close(ec);
      self->m_retry.cancel();
    });
  }

 private:
  void DoAccept() {
    m_acceptor.async_accept(net::make_strand(m_io),
                            beast::bind_front_handler(&CListener::OnAccept, this->shared_from_this()));
  }

  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (!m_acceptor.is_open() || m_run.m_bStopping) return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      log_write(0, "vantor::CListener::OnAccept, %s", ec.message().c_str());
      m_retry.expires_after(kAcceptRetry);
      m_retry.async_wait([self = this->shared_from_this()](beast::error_code waited) {
        if (!waited) self->DoAccept();
      });
      return;
    }
    const uint32_t id = registry::NewConnectionId();
    if (id == 0) {
      log_write(0, "vantor::CListener::OnAccept, no connection values left; connection from %s refused",
                PeerName(socket).c_str());
    } else {
      std::string peer = PeerName(socket);
      if constexpr (std::is_same_v<NextLayer, TlsStream>)
        std::make_shared<CSession<TlsStream>>(m_run, id, std::move(peer), std::move(socket), *m_tls)->Start();
      else
        std::make_shared<CSession<PlainStream>>(m_run, id, std::move(peer), std::move(socket))->Start();
    }
    DoAccept();
  }

  net::io_context& m_io;
  CRunShared& m_run;
  ssl::context* m_tls;
  tcp::acceptor m_acceptor;
  net::steady_timer m_retry;
};

// The addresses to listen on; the first must be served, the others are served when they can be.
struct CListenPlan {
  std::vector<net::ip::address> m_addresses;
  bool m_bLoopback = true;
};

std::optional<CListenPlan> PlanAddresses(const std::string& setting) {
  CListenPlan plan;
  if (setting.empty() || setting == "localhost") {
    plan.m_addresses = {net::ip::address_v4::loopback(), net::ip::address_v6::loopback()};
    return plan;
  }
  beast::error_code ec;
  net::ip::address address = net::ip::make_address(setting, ec);
  if (ec) return std::nullopt;
  plan.m_addresses = {address};
  plan.m_bLoopback = address.is_loopback();
  return plan;
}

bool IsPort(int32_t port) { return port > 0 && port <= 65535; }

}  // namespace

struct CServer::CImpl {
  CImpl(CSettings settings, ws_callback callback)
      : m_settings(std::move(settings)), m_delivery(callback), m_shared{m_settings, m_delivery} {}

  template <class NextLayer>
  bool Listen(const net::ip::address& address, int32_t port, ssl::context* tls, std::string& error) {
    auto listener = std::make_shared<CListener<NextLayer>>(m_io, m_shared, tls);
    beast::error_code ec;
    if (!listener->Open(tcp::endpoint(address, static_cast<unsigned short>(port)), ec)) {
      error = ec.message();
      return false;
    }
    m_listeners.push_back(std::move(listener));
    return true;
  }

  bool ListenPlain(const CListenPlan& plan, int32_t port) {
    for (size_t i = 0; i < plan.m_addresses.size(); ++i) {
      const std::string name = EndpointName(tcp::endpoint(plan.m_addresses[i], static_cast<unsigned short>(port)));
      std::string error;
      if (Listen<PlainStream>(plan.m_addresses[i], port, nullptr, error)) {
        log_write(2, "vantor::CServer::Run, ws listening on %s", name.c_str());
      } else if (i == 0) {
        log_write(0, "vantor::CServer::Run, cannot listen on %s: %s", name.c_str(), error.c_str());
        return false;
      } else {
        log_write(1, "vantor::CServer::Run, %s not served: %s", name.c_str(), error.c_str());
      }
    }
    return true;
  }

  bool LoadCertificate(std::string& error) {
    beast::error_code ec;
    m_tls.emplace(ssl::context::tls_server);
    m_tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                       ec);
    if (!ec) m_tls->use_certificate_chain_file(m_settings.m_sCertFile, ec);
    if (!ec) m_tls->use_private_key_file(m_settings.m_sKeyFile, ssl::context::pem, ec);
    if (!ec) return true;
    error = ec.message();
    m_tls.reset();
    return false;
  }

  // The secure port is optional: whatever keeps it from being served is logged and the
  // plain port goes on.
  void ListenSecure(const CListenPlan& plan, int32_t port) {
    if (m_settings.m_sCertFile.empty() || m_settings.m_sKeyFile.empty()) {
      log_write(2, "vantor::CServer::Run, wss port %d not served: CERT_FILE and KEY_FILE of [WebSocket] are not set",
                port);
      return;
    }
    if (!IsPort(port)) {
      log_write(1, "vantor::CServer::Run, wss port %d not served: not a port number", port);
      return;
    }
    std::string error;
    if (!LoadCertificate(error)) {
      log_write(0, "vantor::CServer::Run, wss port %d not served: certificate %s or key %s: %s", port,
                m_settings.m_sCertFile.c_str(), m_settings.m_sKeyFile.c_str(), error.c_str());
      return;
    }
    for (const net::ip::address& address : plan.m_addresses) {
      const std::string name = EndpointName(tcp::endpoint(address, static_cast<unsigned short>(port)));
      if (Listen<TlsStream>(address, port, &*m_tls, error))
        log_write(2, "vantor::CServer::Run, wss listening on %s", name.c_str());
      else
        log_write(1, "vantor::CServer::Run, wss on %s not served: %s", name.c_str(), error.c_str());
    }
  }

  void RunIo() {
    for (;;) {
      try {
        m_io.run();
        return;
      } catch (const std::exception& e) {
        log_write(0, "vantor::CServer::Run, %s", e.what());
      }
    }
  }

  void BeginStop() {
    if (m_shared.m_bStopping.exchange(true)) return;
    log_write(2, "vantor::CServer::Stop, closing every connection");
    for (auto& listener : m_listeners) listener->Stop();
    m_delivery.DropPending();
    registry::CloseAll();
    m_stopDeadline = std::chrono::steady_clock::now() + kStopGrace;
    WaitForSessions();
  }

  // Connections end on their own once their close handshake is done; those that do not
  // (a page that never answers) are cut when the grace time is over.
  void WaitForSessions() {
    const int live = m_shared.m_nLiveSessions.load();
    if (live == 0 || std::chrono::steady_clock::now() >= m_stopDeadline) {
      if (live != 0) log_write(1, "vantor::CServer::Stop, %d connections did not close in time", live);
      m_io.stop();
      return;
    }
    m_stopTimer.expires_after(kStopPoll);
    m_stopTimer.async_wait([this](beast::error_code) { WaitForSessions(); });
  }

  // Destroyed in reverse: listeners and the I/O context (with the sessions its handlers
  // hold) go before what the sessions refer to.
  CSettings m_settings;
  CDeliveryQueue m_delivery;
  CRunShared m_shared;
  std::optional<ssl::context> m_tls;
  net::io_context m_io{kIoThreads};
  net::steady_timer m_stopTimer{m_io};
  std::chrono::steady_clock::time_point m_stopDeadline;
  std::vector<std::shared_ptr<IListener>> m_listeners;
};

CServer::CServer(CSettings settings, ws_callback callback)
    : m_impl(std::make_unique<CImpl>(std::move(settings), callback)) {}

CServer::~CServer() = default;

void CServer::RequestStop() {
  net::post(m_impl->m_io, [impl = m_impl.get()] { impl->BeginStop(); });
}

int CServer::Run(int32_t port, int32_t securePort) {
  CImpl& impl = *m_impl;
  const std::optional<CListenPlan> plan = PlanAddresses(impl.m_settings.m_sAddress);
  if (!plan) {
    log_write(0, "vantor::CServer::Run, ADDRESS \"%s\" of [WebSocket] is not an IP address",
              impl.m_settings.m_sAddress.c_str());
    return -1;
  }
  if (!IsPort(port)) {
    log_write(0, "vantor::CServer::Run, ws port %d cannot be served: not a port number", port);
    return -1;
  }
  impl.m_shared.m_bHostCheck = plan->m_bLoopback;
  if (!impl.ListenPlain(*plan, port)) return -1;
  impl.ListenSecure(*plan, securePort);

  impl.m_delivery.Start();
  for (auto& listener : impl.m_listeners) listener->Start();
  std::vector<std::thread> helpers;
  for (int i = 1; i < kIoThreads; ++i) helpers.emplace_back([&impl] { impl.RunIo(); });
  impl.RunIo();
  for (std::thread& helper : helpers) helper.join();

  impl.m_delivery.Stop();
  registry::Clear();
  log_write(2, "vantor::CServer::Run, stopped");
  return 0;
}

}  // namespace vantor
