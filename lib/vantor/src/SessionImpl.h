// One connection, from the first byte to the end: TLS handshake (wss), the HTTP request
// read here so that Host and Origin are checked before the upgrade, plain HTTP answers, then
// the WebSocket with its reads, write queue and close. Everything runs on the session's I/O
// thread (the one thread of its I/O context) except Send, Flush, Close and OnDelivered: Send
// and Flush write to the socket from the calling thread when nothing waits before them
// (COutbox), and otherwise, as the other two do, post to it.
//
// The class is declared here; its operations follow by concern, in the files included at
// the end: SessionHandshake.h (transport, HTTP, the upgrade), SessionReading.h (reads, the
// inbound bounds) and SessionWriting.h (the send queue and the close).
// Included by SessionPlain.cpp and SessionTls.cpp only: each compiles one stream type.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "Delivery.h"
#include "HandshakeRules.h"
#include "HttpResponder.h"
#include "MessageBuffer.h"
#include "MessageCheck.h"
#include "OriginPolicy.h"
#include "Outbox.h"
#include "OutboxStream.h"
#include "Registry.h"
#include "Session.h"
#include "Socket.h"
#include "quillet/quillet.h"

namespace vantor::session {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using PlainStream = COutboxStream<beast::tcp_stream>;
using TlsStream = COutboxStream<beast::ssl_stream<beast::tcp_stream>>;

// Where a connection is in its life. Read and changed on the session's I/O thread only.
enum class SessionState : uint8_t {
  Http,              // TLS handshake (wss), HTTP requests and answers: no WebSocket yet
  Accepting,         // our 101 answer is on its way: sends wait in the queue meanwhile
  Open,              // the WebSocket is open
  Ended,             // its handshake failed or its reads ended, no close of ours asked: nothing is queued
  // A close is under way: the close frame is queued behind what waits, or the transport
  // dropped, and nothing more is queued. A stop that comes before the WebSocket is open
  // drops the transport; should the handshake still complete, the new WebSocket is closed
  // at once.
  Closing,
};

// The reads of a WebSocket. Apart from the state above because reads go on while a
// connection closes (the close handshake needs them), and atomic because the delivery
// thread looks at it to wake a reader paused for back-pressure.
enum class ReadState : uint8_t {
  Reading,
  Paused,  // too much of this page waits for the delivery thread: no read until it is less
  Ended,
};

template <class NextLayer>
class CSession final : public IConnection,
                       public IInboundSource,
                       public IOutboxOwner,
                       public std::enable_shared_from_this<CSession<NextLayer>> {
 public:
  static constexpr bool kTls = std::is_same_v<NextLayer, TlsStream>;

  template <class... Args>
  CSession(RunShared& run, CConnectionPlace place, uint32_t id, std::string peer, std::string otherUser,
           Args&&... args)
      : m_stRun(run),
        m_Place(std::move(place)),
        m_nId(id),
        m_sPeer(std::move(peer)),
        m_sOtherUser(std::move(otherUser)),
        m_Outbox(run.settings.sendQueueLimit),
        m_Ws(m_Outbox, *this, std::forward<Args>(args)...),
        m_OriginWait(m_Ws.get_executor()),
        m_ReadBuffer(run.pending) {}

  ~CSession() override { registry::Remove(m_nId); }

  void Start() {
    registry::Add(m_nId, this->weak_from_this());
    net::dispatch(m_Ws.get_executor(), beast::bind_front_handler(&CSession::DoStart, this->shared_from_this()));
  }

  uint32_t Id() const override { return m_nId; }

  // Any thread.
  void Send(const SharedMessage& message, bool flush) override { Settle(m_Outbox.PushMessage(message, flush)); }
  void Flush() override { Settle(m_Outbox.Flush()); }

  // Any thread.
  void Close() override {
    net::post(m_Ws.get_executor(), [self = this->shared_from_this()] { self->DoClose(); });
  }

  // The delivery thread.
  void OnDelivered(uint64_t held) override {
    --m_nPendingCount;
    m_nPendingBytes -= held;
    if (m_nReadState.load() == ReadState::Paused)
      net::post(m_Ws.get_executor(), [self = this->shared_from_this()] { self->MaybeResume(); });
  }

 private:
  bool IsClosing() const { return m_nState == SessionState::Closing; }

  // ---- transport, HTTP and the upgrade (SessionHandshake.h) ----
  void DoStart();
  void OnTlsHandshake(beast::error_code ec);
  void ReadRequest();
  void OnRequest(beast::error_code ec, size_t);
  void WriteHttp(http::message_generator&& message);
  void OnHttpWritten(bool keepAlive, beast::error_code ec);
  void EndTransport();
  void CloseTransport();
  void CheckOrigin(std::string_view origin);
  void OnOriginVerdict(OriginVerdict verdict);
  void Decided(OriginVerdict verdict);
  void StopWaitingForOrigin();
  void Accept(const HttpRequest& request);
  COutbox::Handle DirectHandle();
  void OnAccept(beast::error_code ec);

  // ---- reading (SessionReading.h) ----
  void DoRead();
  void OnReadSome(beast::error_code ec, size_t bytes);
  void FailOverPendingBound(bool noMemory);
  void OnRead();
  bool OverInboundBound() const;
  void ContinueReading();
  void MaybeResume();
  void OnReadEnded(beast::error_code ec);

  // ---- writing and closing (SessionWriting.h) ----
  void Settle(COutbox::Result result);
  void StartWriting() override { DoWrite(); }
  void OutboxOverLimit() override;
  void DoWrite();
  void OnWrite(beast::error_code ec, size_t bytes);
  void Abort();
  void DoClose();
  void CloseWhenWritten();
  void StartClose();

  RunShared& m_stRun;
  const CConnectionPlace m_Place;  // given back when the session ends
  const uint32_t m_nId;
  const std::string m_sPeer;
  const std::string m_sOtherUser;  // set: another user's connection, every request refused
  COutbox m_Outbox;                // before m_Ws, whose next layer writes to it
  websocket::stream<NextLayer> m_Ws;
  // While the user is asked about the page's origin, the upgrade request waits in m_Parser.
  net::steady_timer m_OriginWait;
  bool m_bAwaitingOrigin = false;
  std::string m_sOrigin;  // as the log shows it
  beast::flat_buffer m_HttpBuffer;
  std::optional<http::request_parser<http::string_body>> m_Parser;
  CMessageBuffer m_ReadBuffer;
  std::vector<net::const_buffer> m_WriteBuffers;  // of the I/O thread's write under way
  SessionState m_nState = SessionState::Http;
  websocket::close_code m_nCloseCode = websocket::close_code::going_away;
  std::atomic<ReadState> m_nReadState{ReadState::Reading};
  std::atomic<size_t> m_nPendingCount{0};
  std::atomic<uint64_t> m_nPendingBytes{0};
};

}  // namespace vantor::session

#include "SessionHandshake.h"
#include "SessionReading.h"
#include "SessionWriting.h"
