// One connection, from the first byte to the end: TLS handshake (wss), the HTTP request
// read here so that Host and Origin are checked before the upgrade, plain HTTP answers, then
// the WebSocket with its reads, write queue and close. Everything runs on the session's
// strand except Send, Close and OnDelivered, which post to it.
// Included by SessionPlain.cpp and SessionTls.cpp only: each compiles one stream type.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "Delivery.h"
#include "HandshakeRules.h"
#include "HttpResponder.h"
#include "MessageCheck.h"
#include "Registry.h"
#include "Session.h"
#include "quillet/quillet.h"

namespace vantor::session {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

inline constexpr auto kHttpTimeout = std::chrono::seconds(30);
inline constexpr auto kWsHandshakeTimeout = std::chrono::seconds(30);
// Pings go out after half of this without traffic; a page that answers none is dropped.
inline constexpr auto kWsIdleTimeout = std::chrono::seconds(300);
inline constexpr auto kTlsShutdownTimeout = std::chrono::seconds(3);
inline constexpr unsigned kHeaderLimit = 16 * 1024;
inline constexpr unsigned kBodyLimit = 64 * 1024;
// A connection stops being read while this much of it waits for the delivery thread.
inline constexpr size_t kInboundMessages = 64;
inline constexpr uint64_t kInboundBytes = 64ull * 1024 * 1024;
inline constexpr size_t kLoggedHeaderChars = 120;
// Byte 2 (the byte-order flag) is the third byte.
inline constexpr size_t kIncompleteMinimum = 3;

inline std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// A header value as it may appear in a log line: cut short, control characters replaced.
inline std::string Printable(beast::string_view text) {
  std::string out(text.data(), std::min(text.size(), kLoggedHeaderChars));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

inline bool IsQuietEnd(const beast::error_code& ec) {
  return ec == net::error::operation_aborted || ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == beast::error::timeout || ec == net::ssl::error::stream_truncated;
}

// Why a request is refused as no browser would send it, or "" when it is not.
inline std::string MalformedReason(const HttpRequest& request) {
  if (request.count(http::field::host) > 1) return "more than one Host header";
  if (request.count(http::field::origin) > 1) return "more than one Origin header";
  if (IsAbsoluteTarget(View(request.target())))
    return "request target \"" + Printable(request.target()) + "\" is in absolute form";
  return {};
}

template <class NextLayer>
class CSession final : public IConnection,
                       public IInboundSource,
                       public std::enable_shared_from_this<CSession<NextLayer>> {
 public:
  static constexpr bool kTls = std::is_same_v<NextLayer, TlsStream>;

  template <class... Args>
  CSession(CRunShared& run, uint32_t id, std::string peer, Args&&... args)
      : m_stRun(run), m_nId(id), m_sPeer(std::move(peer)), m_Ws(std::forward<Args>(args)...) {
    ++m_stRun.m_nLiveSessions;
  }

  ~CSession() override {
    ReleasePartial();
    registry::Remove(m_nId);
    --m_stRun.m_nLiveSessions;
  }

  void Start() {
    registry::Add(m_nId, this->weak_from_this());
    net::dispatch(m_Ws.get_executor(), beast::bind_front_handler(&CSession::DoStart, this->shared_from_this()));
  }

  uint32_t Id() const override { return m_nId; }

  // Any thread.
  void Send(const SharedMessage& message) override {
    net::post(m_Ws.get_executor(), [self = this->shared_from_this(), message] { self->Enqueue(message); });
  }

  // Any thread.
  void Close() override {
    net::post(m_Ws.get_executor(), [self = this->shared_from_this()] { self->DoClose(); });
  }

  // The delivery thread.
  void OnDelivered(size_t size) override {
    --m_nPendingCount;
    m_nPendingBytes -= size;
    if (m_bPaused.load()) net::post(m_Ws.get_executor(), [self = this->shared_from_this()] { self->MaybeResume(); });
  }

 private:
  // ---- transport and HTTP ----

  void DoStart() {
    if (m_stRun.m_bStopping) {
      CloseTransport();
      return;
    }
    // Replies and pen points are small and wanted at once: no Nagle delay. Bursts are
    // gathered into full packets by corking instead (see DoWrite).
    beast::error_code ignored;
    beast::get_lowest_layer(m_Ws).socket().set_option(tcp::no_delay(true), ignored);
    beast::get_lowest_layer(m_Ws).expires_after(kHttpTimeout);
    if constexpr (kTls) {
      m_Ws.next_layer().async_handshake(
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
    m_Parser.emplace();
    m_Parser->header_limit(kHeaderLimit);
    m_Parser->body_limit(kBodyLimit);
    beast::get_lowest_layer(m_Ws).expires_after(kHttpTimeout);
    http::async_read(m_Ws.next_layer(), m_HttpBuffer, *m_Parser,
                     beast::bind_front_handler(&CSession::OnRequest, this->shared_from_this()));
  }

  void OnRequest(beast::error_code ec, size_t) {
    if (ec) {
      if (!IsQuietEnd(ec))
        log_write(2, "vantor::CSession::OnRequest, conn=%u from %s: %s", m_nId, m_sPeer.c_str(), ec.message().c_str());
      CloseTransport();
      return;
    }
    const HttpRequest& request = m_Parser->get();
    // The checks below read one Host, one Origin and a target that is a path; a request that
    // could name a second host or origin (another header, a host in the target) is refused first.
    if (const std::string fault = MalformedReason(request); !fault.empty()) {
      log_write(1, "vantor::CSession::OnRequest, conn=%u from %s refused: %s", m_nId, m_sPeer.c_str(), fault.c_str());
      WriteHttp(RefuseMalformed(request));
      return;
    }
    const beast::string_view host = request[http::field::host];
    if (m_stRun.m_bHostCheck && !IsLoopbackHost(View(host))) {
      log_write(1, "vantor::CSession::OnRequest, conn=%u from %s refused: Host \"%s\" does not name loopback", m_nId,
                m_sPeer.c_str(), Printable(host).c_str());
      WriteHttp(Refuse(request));
      return;
    }
    if (websocket::is_upgrade(request)) {
      const auto origin = request.find(http::field::origin);
      const bool hasOrigin = origin != request.end();
      const std::string_view originText = hasOrigin ? View(origin->value()) : std::string_view();
      if (!IsOriginAllowed(hasOrigin, originText, m_stRun.m_stSettings.m_AllowedOrigins)) {
        log_write(1, "vantor::CSession::OnRequest, conn=%u from %s refused: Origin \"%s\" is not allowed", m_nId,
                  m_sPeer.c_str(), Printable(origin->value()).c_str());
        WriteHttp(Refuse(request));
        return;
      }
      Accept(request);
      return;
    }
    WriteHttp(RespondToHttp(request, m_stRun.m_stSettings.m_sWwwDir, m_stRun.m_stSettings.m_AllowedOrigins));
  }

  void WriteHttp(http::message_generator&& message) {
    const bool keepAlive = message.keep_alive();
    beast::async_write(m_Ws.next_layer(), std::move(message),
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
      beast::get_lowest_layer(m_Ws).expires_after(kTlsShutdownTimeout);
      m_Ws.next_layer().async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      m_Ws.next_layer().socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  // Drops the connection at once; pending operations end with operation_aborted.
  void CloseTransport() { beast::get_lowest_layer(m_Ws).close(); }

  void SetCork(bool on) {
    if (m_bCorked == on) return;
    m_bCorked = on;
    const int value = on ? 1 : 0;
    ::setsockopt(beast::get_lowest_layer(m_Ws).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value,
                 sizeof value);
  }

  // ---- WebSocket ----

  void Accept(const HttpRequest& request) {
    beast::get_lowest_layer(m_Ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kWsHandshakeTimeout;
    timeouts.idle_timeout = kWsIdleTimeout;
    timeouts.keep_alive_pings = true;
    m_Ws.set_option(timeouts);
    m_Ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "quintar"); }));
    m_Ws.read_message_max(static_cast<size_t>(m_stRun.m_stSettings.m_nMaxMessageSize));
    m_Ws.binary(true);
    // One frame per message: a large file reply goes out in big writes, not 4 KiB frames.
    m_Ws.auto_fragment(false);
    // From here on the page may already see itself connected (it has our 101 answer before
    // OnAccept runs): messages sent to it meanwhile wait in its queue instead of being lost.
    m_bAccepting = true;
    m_Ws.async_accept(request, beast::bind_front_handler(&CSession::OnAccept, this->shared_from_this()));
  }

  void OnAccept(beast::error_code ec) {
    m_bAccepting = false;
    if (ec) {
      DropQueued();
      if (ec != net::error::operation_aborted)
        log_write(1, "vantor::CSession::OnAccept, conn=%u from %s: handshake failed: %s", m_nId, m_sPeer.c_str(),
                  ec.message().c_str());
      return;
    }
    m_bOpen = true;
    log_write(2, "vantor::CSession::OnAccept, conn=%u opened from %s%s", m_nId, m_sPeer.c_str(), kTls ? " (wss)" : "");
    if (!m_Queue.empty() && !m_bWriting) DoWrite();
    if (m_bClosing) {  // a stop came during the handshake
      m_bClosing = false;
      DoClose();
    }
    DoRead();
  }

  // A message is read piece by piece as its bytes arrive, so that what waits unfinished is
  // counted against the bound of all pages together (no size limit per piece: the buffer
  // grows as it did for a whole-message read).
  void DoRead() {
    m_Ws.async_read_some(m_ReadBuffer, 0, beast::bind_front_handler(&CSession::OnReadSome, this->shared_from_this()));
  }

  void OnReadSome(beast::error_code ec, size_t bytes) {
    if (ec) {
      OnReadEnded(ec);
      return;
    }
    if (m_Ws.is_message_done()) {
      ReleasePartial();
      OnRead();
      return;
    }
    if (!ReservePartial(bytes)) {
      FailOverPendingBound();
      return;
    }
    DoRead();
  }

  // The bytes of this page's unfinished message join those of every page; false when the sum
  // passes MAX_PENDING_BYTES (nothing is then held for this page).
  bool ReservePartial(size_t bytes) {
    m_nPartialBytes += bytes;
    const uint64_t total = m_stRun.m_nPartialBytes.fetch_add(bytes) + bytes;
    if (total <= m_stRun.m_stSettings.m_nMaxPendingBytes) return true;
    ReleasePartial();
    return false;
  }

  void ReleasePartial() {
    if (m_nPartialBytes == 0) return;
    m_stRun.m_nPartialBytes -= m_nPartialBytes;
    m_nPartialBytes = 0;
  }

  // Too much is waiting unfinished across all pages: this page's message is the one that
  // would pass the bound. Its bytes are let go and it is closed as a message too big (1009);
  // the other pages go on.
  void FailOverPendingBound() {
    log_write(1,
              "vantor::CSession::OnRead, conn=%u: unfinished messages of all pages would pass %llu bytes "
              "(MAX_PENDING_BYTES); closing with 1009",
              m_nId, static_cast<unsigned long long>(m_stRun.m_stSettings.m_nMaxPendingBytes));
    m_ReadBuffer = beast::flat_buffer();
    m_bReadEnded = true;
    m_bOpen = false;
    m_bClosing = true;
    DropQueued();
    m_nCloseCode = websocket::close_code::too_big;
    if (m_bWriting)
      m_bCloseAfterWrites = true;
    else
      StartClose();
  }

  void OnRead() {
    if (!m_Ws.got_binary()) {
      log_write(1, "vantor::CSession::OnRead, conn=%u: text message of %u bytes ignored", m_nId,
                static_cast<unsigned>(m_ReadBuffer.size()));
      m_ReadBuffer.clear();
      DoRead();
      return;
    }
    // The message's own buffer travels to the delivery thread; the next read gets a new one.
    auto owner = std::make_shared<beast::flat_buffer>(std::move(m_ReadBuffer));
    m_ReadBuffer = beast::flat_buffer();
    auto* data = static_cast<uint8_t*>(owner->data().data());
    const size_t size = owner->size();
    const bool whole = CheckMessage(data, size, m_nId);
    // A message cut short still shows the service its byte-order flag (byte 2), when it has one.
    const bool forFlag = !whole && size >= kIncompleteMinimum && m_stRun.m_Delivery.TakesIncomplete();
    if ((whole || forFlag) && !m_stRun.m_bStopping) {
      ++m_nPendingCount;
      m_nPendingBytes += size;
      m_stRun.m_Delivery.Push(CInbound{this->shared_from_this(), std::move(owner), data, size, !whole});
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
    ReleasePartial();
    m_bReadEnded = true;
    m_bOpen = false;
    if (ec == websocket::error::closed)
      log_write(2, "vantor::CSession::OnRead, conn=%u closed (code %u)", m_nId,
                static_cast<unsigned>(m_Ws.reason().code));
    else if (ec != net::error::operation_aborted)
      log_write(2, "vantor::CSession::OnRead, conn=%u ended: %s", m_nId, ec.message().c_str());
    DropQueued();
  }

  void Enqueue(const SharedMessage& message) {
    if ((!m_bOpen && !m_bAccepting) || m_bClosing) return;
    if (m_nQueuedBytes + message->size() > m_stRun.m_stSettings.m_nSendQueueLimit) {
      log_write(1, "vantor::CSession::Send, conn=%u: more than %llu bytes wait to be sent, the page does not read; closing",
                m_nId, static_cast<unsigned long long>(m_stRun.m_stSettings.m_nSendQueueLimit));
      Abort();
      return;
    }
    m_Queue.push_back(message);
    m_nQueuedBytes += message->size();
    if (m_bOpen && !m_bWriting) DoWrite();
  }

  void DoWrite() {
    // While more messages wait behind this one, hold the socket so that a burst (pen points
    // to many pages) leaves in full packets rather than one send and one wake-up per message;
    // the last message of the burst is written uncorked, which sends everything.
    SetCork(m_Queue.size() > 1);
    m_bWriting = true;
    m_Ws.async_write(net::buffer(*m_Queue.front()),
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
    m_nQueuedBytes -= m_Queue.front()->size();
    m_Queue.pop_front();
    // A stop waits for pages that still take what was queued for them.
    if (m_stRun.m_bStopping.load(std::memory_order_relaxed)) ++m_stRun.m_nStopProgress;
    if (!m_Queue.empty()) {
      DoWrite();
    } else if (m_bCloseAfterWrites) {
      m_bCloseAfterWrites = false;
      StartClose();
    }
  }

  // Forgets what waits to be sent, except a message being written (its bytes are in use).
  void DropQueued() {
    while (m_Queue.size() > (m_bWriting ? 1u : 0u)) m_Queue.pop_back();
    m_nQueuedBytes = m_Queue.empty() ? 0 : m_Queue.front()->size();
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
    m_Ws.async_close(m_nCloseCode,
                     [self = this->shared_from_this()](beast::error_code ec) {
                       if (ec && ec != net::error::operation_aborted)
                         log_write(2, "vantor::CSession::Close, conn=%u: %s", self->m_nId, ec.message().c_str());
                     });
  }

  CRunShared& m_stRun;
  const uint32_t m_nId;
  const std::string m_sPeer;
  websocket::stream<NextLayer> m_Ws;
  beast::flat_buffer m_HttpBuffer;
  std::optional<http::request_parser<http::string_body>> m_Parser;
  beast::flat_buffer m_ReadBuffer;
  std::deque<SharedMessage> m_Queue;
  uint64_t m_nQueuedBytes = 0;
  bool m_bOpen = false;
  bool m_bAccepting = false;  // the handshake answer is on its way
  bool m_bWriting = false;
  bool m_bCorked = false;
  bool m_bClosing = false;
  bool m_bCloseAfterWrites = false;
  bool m_bReadEnded = false;
  websocket::close_code m_nCloseCode = websocket::close_code::going_away;
  uint64_t m_nPartialBytes = 0;  // this page's share of m_stRun.m_nPartialBytes
  std::atomic<bool> m_bPaused{false};
  std::atomic<size_t> m_nPendingCount{0};
  std::atomic<uint64_t> m_nPendingBytes{0};
};

}  // namespace vantor::session
