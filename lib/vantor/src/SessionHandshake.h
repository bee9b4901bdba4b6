// CSession before the WebSocket: the TLS handshake (wss), the HTTP request with its Host and
// Origin checks, plain HTTP answers, and the upgrade. A piece of SessionImpl.h, included at its end.
#pragma once

namespace vantor::session {

inline constexpr auto kHttpTimeout = std::chrono::seconds(30);
inline constexpr auto kWsHandshakeTimeout = std::chrono::seconds(30);
// Pings go out after half of this without traffic; a page that answers none is dropped.
inline constexpr auto kWsIdleTimeout = std::chrono::seconds(300);
inline constexpr auto kTlsShutdownTimeout = std::chrono::seconds(3);
inline constexpr unsigned kHeaderLimit = 16 * 1024;
inline constexpr unsigned kBodyLimit = 64 * 1024;
inline constexpr size_t kLoggedHeaderChars = 120;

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
void CSession<NextLayer>::DoStart() {
  if (m_stRun.stopping) {
    CloseTransport();
    return;
  }
  // Replies and pen points are small and wanted at once: no Nagle delay. Bursts leave in
  // gathered writes instead (see DoWrite).
  beast::error_code ignored;
  m_Ws.next_layer().Tcp().socket().set_option(tcp::no_delay(true), ignored);
  m_Ws.next_layer().Tcp().expires_after(kHttpTimeout);
  if constexpr (kTls) {
    m_Ws.next_layer().Transport().async_handshake(
        ssl::stream_base::server, beast::bind_front_handler(&CSession::OnTlsHandshake, this->shared_from_this()));
  } else {
    ReadRequest();
  }
}

template <class NextLayer>
void CSession<NextLayer>::OnTlsHandshake(beast::error_code ec) {
  if (ec) {
    if (ec != net::error::operation_aborted)
      log_write(kLogInfo, "vantor::CSession::OnTlsHandshake, conn=%u from %s: %s", m_nId, m_sPeer.c_str(),
                ec.message().c_str());
    return;
  }
  ReadRequest();
}

template <class NextLayer>
void CSession<NextLayer>::ReadRequest() {
  if (IsClosing()) {
    CloseTransport();
    return;
  }
  m_Parser.emplace();
  m_Parser->header_limit(kHeaderLimit);
  m_Parser->body_limit(kBodyLimit);
  m_Ws.next_layer().Tcp().expires_after(kHttpTimeout);
  http::async_read(m_Ws.next_layer(), m_HttpBuffer, *m_Parser,
                   beast::bind_front_handler(&CSession::OnRequest, this->shared_from_this()));
}

template <class NextLayer>
void CSession<NextLayer>::OnRequest(beast::error_code ec, size_t) {
  if (ec) {
    if (!IsQuietEnd(ec))
      log_write(kLogInfo, "vantor::CSession::OnRequest, conn=%u from %s: %s", m_nId, m_sPeer.c_str(), ec.message().c_str());
    CloseTransport();
    return;
  }
  const HttpRequest& request = m_Parser->get();
  if (!m_sOtherUser.empty()) {
    WriteHttp(RefuseOtherUser(request));
    return;
  }
  // The checks below read one Host, one Origin and a target that is a path; a request that
  // could name a second host or origin (another header, a host in the target) is refused first.
  if (const std::string fault = MalformedReason(request); !fault.empty()) {
    log_write(kLogWarning, "vantor::CSession::OnRequest, conn=%u from %s refused: %s", m_nId, m_sPeer.c_str(), fault.c_str());
    WriteHttp(RefuseMalformed(request));
    return;
  }
  const beast::string_view host = request[http::field::host];
  if (m_stRun.hostCheck && !IsLoopbackHost(View(host))) {
    log_write(kLogWarning, "vantor::CSession::OnRequest, conn=%u from %s refused: Host \"%s\" does not name loopback", m_nId,
              m_sPeer.c_str(), Printable(host).c_str());
    WriteHttp(Refuse(request));
    return;
  }
  if (websocket::is_upgrade(request)) {
    const auto origin = request.find(http::field::origin);
    // Without an Origin header the handshake comes from a program, not from a page.
    if (origin == request.end())
      Accept(request);
    else
      CheckOrigin(View(origin->value()));
    return;
  }
  WriteHttp(RespondToHttp(request, m_stRun.settings.wwwDir, m_stRun.origins));
}

// A page's origin: allowed, refused, or asked about, and then the handshake waits for the
// answer (the timer holds the session; the answer comes from another thread through a weak
// reference, posted here) while the network thread goes on with every other connection.
template <class NextLayer>
void CSession<NextLayer>::CheckOrigin(std::string_view origin) {
  m_sOrigin = Printable(beast::string_view(origin.data(), origin.size()));
  std::weak_ptr<CSession> weak = this->shared_from_this();
  const OriginVerdict verdict = m_stRun.origins.Decide(origin, [weak](OriginVerdict answer) {
    if (auto self = weak.lock())
      net::post(self->m_Ws.get_executor(), [self, answer] { self->OnOriginVerdict(answer); });
  });
  if (verdict != OriginVerdict::Pending) {
    Decided(verdict);
    return;
  }
  m_bAwaitingOrigin = true;
  m_OriginWait.expires_after(m_stRun.origins.WaitLimit());
  m_OriginWait.async_wait([self = this->shared_from_this()](beast::error_code ec) {
    if (!ec) self->OnOriginVerdict(OriginVerdict::Unanswered);
  });
}

template <class NextLayer>
void CSession<NextLayer>::OnOriginVerdict(OriginVerdict verdict) {
  if (!m_bAwaitingOrigin) return;  // the wait ended or the connection closed first
  StopWaitingForOrigin();
  Decided(verdict);
}

template <class NextLayer>
void CSession<NextLayer>::StopWaitingForOrigin() {
  m_bAwaitingOrigin = false;
  m_OriginWait.cancel();
}

template <class NextLayer>
void CSession<NextLayer>::Decided(OriginVerdict verdict) {
  const HttpRequest& request = m_Parser->get();
  if (verdict == OriginVerdict::Allowed) {
    Accept(request);
    return;
  }
  if (const std::optional<uint64_t> leftOut = m_stRun.originRefusals.Admit()) {
    log_write(kLogWarning, "vantor::CSession::OnRequest, conn=%u from %s refused: Origin \"%s\" is not allowed: %s%s", m_nId,
              m_sPeer.c_str(), m_sOrigin.c_str(), RefusalReason(verdict),
              *leftOut == 0 ? "" : ("; " + std::to_string(*leftOut) + " more refused unlogged before it").c_str());
  }
  WriteHttp(Refuse(request));
}

template <class NextLayer>
void CSession<NextLayer>::WriteHttp(http::message_generator&& message) {
  const bool keepAlive = message.keep_alive();
  beast::async_write(m_Ws.next_layer(), std::move(message),
                     [self = this->shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                       self->OnHttpWritten(keepAlive, ec);
                     });
}

template <class NextLayer>
void CSession<NextLayer>::OnHttpWritten(bool keepAlive, beast::error_code ec) {
  if (ec) {
    CloseTransport();
  } else if (keepAlive) {
    ReadRequest();
  } else {
    EndTransport();
  }
}

// The orderly end of a connection that never became a WebSocket.
template <class NextLayer>
void CSession<NextLayer>::EndTransport() {
  if constexpr (kTls) {
    m_Ws.next_layer().Tcp().expires_after(kTlsShutdownTimeout);
    m_Ws.next_layer().Transport().async_shutdown([self = this->shared_from_this()](beast::error_code) {});
  } else {
    beast::error_code ec;
    m_Ws.next_layer().Tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
  }
}

// Drops the connection at once; pending operations end with operation_aborted. The outbox
// stops writing to the socket first (COutboxStream).
template <class NextLayer>
void CSession<NextLayer>::CloseTransport() { beast::close_socket(m_Ws.next_layer()); }

template <class NextLayer>
void CSession<NextLayer>::Accept(const HttpRequest& request) {
  m_Ws.next_layer().Tcp().expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kWsHandshakeTimeout;
  timeouts.idle_timeout = kWsIdleTimeout;
  timeouts.keep_alive_pings = true;
  m_Ws.set_option(timeouts);
  m_Ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "quintar"); }));
  m_Ws.read_message_max(static_cast<size_t>(m_stRun.settings.maxMessageSize));
  m_Ws.binary(true);
  // One frame per message: a large file reply goes out in big writes, not 4 KiB frames.
  m_Ws.auto_fragment(false);
  // From here on the page may already see itself connected (it has our 101 answer before
  // OnAccept runs): messages sent to it meanwhile wait in its outbox instead of being lost.
  // A close asked while the request was read stays asked.
  if (m_nState == SessionState::Http) {
    m_nState = SessionState::Accepting;
    m_Outbox.Hold();
  }
  m_Ws.async_accept(request, beast::bind_front_handler(&CSession::OnAccept, this->shared_from_this()));
}

// Where other threads may write this page's messages themselves: a plain socket, set not to
// wait (Windows: for its sends that are not overlapped). TLS is written by its I/O thread only.
template <class NextLayer>
COutbox::Handle CSession<NextLayer>::DirectHandle() {
  if constexpr (kTls) {
    return COutbox::kNoHandle;
  } else {
    beast::error_code ec;
    tcp::socket& socket = m_Ws.next_layer().Tcp().socket();
    socket.non_blocking(true, ec);
    return ec ? COutbox::kNoHandle : RawOf(socket);
  }
}

template <class NextLayer>
void CSession<NextLayer>::OnAccept(beast::error_code ec) {
  // A close asked before the handshake ended (a stop, or a page over its send-queue cap)
  // dropped the transport; should the handshake have completed even so, the new WebSocket
  // is closed at once.
  const bool closeAsked = IsClosing();
  if (ec) {
    if (!closeAsked) m_nState = SessionState::Ended;
    m_Outbox.Fail();
    if (ec != net::error::operation_aborted)
      log_write(kLogWarning, "vantor::CSession::OnAccept, conn=%u from %s: handshake failed: %s", m_nId, m_sPeer.c_str(),
                ec.message().c_str());
    return;
  }
  m_nState = SessionState::Open;
  log_write(kLogInfo, "vantor::CSession::OnAccept, conn=%u opened from %s%s", m_nId, m_sPeer.c_str(), kTls ? " (wss)" : "");
  m_Ws.next_layer().Framed();
  if (m_Outbox.Open(DirectHandle()) == COutbox::Result::StartWriter) DoWrite();
  if (closeAsked) DoClose();
  DoRead();
}

}  // namespace vantor::session
