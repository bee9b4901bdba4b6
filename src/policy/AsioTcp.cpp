#include "policy/AsioTcp.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "platform/ListenSocket.h"
#include "quillet/quillet.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Errors after which the listening socket is still sound and a later accept can succeed:
// a peer that gave up before it was accepted, or no descriptor or buffer free for now.
bool IsTransientAcceptError(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == errc::too_many_files_open || error == errc::too_many_files_open_in_system ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory ||
         error == errc::protocol_error || error == asio::error::try_again ||
         error == asio::error::interrupted;
}

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

}  // namespace

CTcpSession::CTcpSession(asio::io_context& ioService, INetCallback* callback)
    : m_Socket(ioService), m_pCallback(callback), m_IdleTimer(ioService) {}

CTcpSession::~CTcpSession() {
  if (m_pOpenCount) m_pOpenCount->fetch_sub(1, std::memory_order_relaxed);
}

void CTcpSession::Admit(std::atomic<size_t>& openCount, std::chrono::steady_clock::duration idleTime) {
  openCount.fetch_add(1, std::memory_order_relaxed);
  m_pOpenCount = &openCount;
  m_IdleTime = idleTime;
  RestartIdleTimer();
}

void CTcpSession::RestartIdleTimer() {
  m_IdleTimer.expires_after(m_IdleTime);  // cancels the wait before
  // The wait does not keep the session alive: a connection its peer closed goes at once.
  m_IdleTimer.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (auto self = weak.lock()) self->HandleIdleTimer(error);
  });
}

void CTcpSession::HandleIdleTimer(const boost::system::error_code& error) {
  if (error) return;  // cancelled by a request or by the session's end
  // A request may have moved the deadline after this wait had already completed.
  if (m_IdleTimer.expiry() > std::chrono::steady_clock::now()) return;
  // The pending read and write end with an error, and the session with them.
  boost::system::error_code ignored;
  m_Socket.close(ignored);
}

void CTcpSession::Start() {
  m_Socket.async_read_some(asio::buffer(m_RecvBuf),
                           [self = shared_from_this()](const boost::system::error_code& error, size_t count) {
                             self->HandleRead(error, count);
                           });
}

void CTcpSession::HandleRead(const boost::system::error_code& error, size_t count) {
  // An error includes the peer closing: no further read, so the session goes away with
  // its last pending operation.
  if (error) return;
  m_pCallback->OnRecv(shared_from_this(), m_RecvBuf.data(), static_cast<int32_t>(count));
  Start();
}

void CTcpSession::Send(const uint8_t* data, size_t count) {
  // Only an answered request counts as activity: bytes that are not one keep nobody's slot.
  if (m_pOpenCount) RestartIdleTimer();
  if (!m_Pending.empty() && m_Pending.back().data == data && m_Pending.back().count == count) {
    ++m_Pending.back().times;
    return;
  }
  m_Pending.push_back({data, count, 1});
  if (m_Pending.size() == 1) WriteFront();
}

void CTcpSession::WriteFront() {
  const PendingSend& front = m_Pending.front();
  asio::async_write(m_Socket, asio::buffer(front.data, front.count),
                    [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                      self->HandleWrite(error);
                    });
}

void CTcpSession::HandleWrite(const boost::system::error_code& error) {
  // A failed write is not acted on: the read loop decides when the connection ends.
  if (error) {
    m_Pending.clear();
    return;
  }
  if (--m_Pending.front().times == 0) m_Pending.pop_front();
  if (!m_Pending.empty()) WriteFront();
}

bool CAsioTcp::Listen(uint16_t port, boost::system::error_code& error) {
  m_pAcceptor.reset();  // a listener of an earlier start lets its port go
  const tcp::endpoint endpoint(tcp::v4(), port);
  auto acceptor = std::make_shared<tcp::acceptor>(m_IoService);
  if (acceptor->open(endpoint.protocol(), error)) return false;
  if (const int code = platform::ClaimPortAlone(static_cast<std::uintptr_t>(acceptor->native_handle()))) {
    error.assign(code, asio::error::get_system_category());
    return false;
  }
  if (acceptor->bind(endpoint, error)) return false;
  if (acceptor->listen(asio::socket_base::max_listen_connections, error)) return false;
  m_pAcceptor = std::move(acceptor);
  return true;
}

void CAsioTcp::StartAccept() {
  auto session = std::make_shared<CTcpSession>(m_IoService, m_pCallback);
  m_pAcceptor->async_accept(session->Socket(), [this, session](const boost::system::error_code& error) {
    HandleAccept(session, error);
  });
}

void CAsioTcp::HandleAccept(const std::shared_ptr<CTcpSession>& session, const boost::system::error_code& error) {
  if (error) {
    // A transient failure must not end accepting for the rest of the process: try again
    // after a pause (a full descriptor table frees up as connections end).
    if (IsTransientAcceptError(error)) {
      RetryAcceptLater();
      return;
    }
    if (error != asio::error::operation_aborted)
      log_write(kLogError, "CAsioTcp::HandleAccept, accepting stopped: %s\n", error.message().c_str());
    return;
  }
  std::shared_ptr<CTcpSession> accepted = session;
  if (m_nOpen.load(std::memory_order_relaxed) >= m_nMaxOpen) {
    // Taken off the backlog and closed, so that the backlog never fills and the
    // descriptors left stay with the other servers of the process.
    boost::system::error_code ignored;
    accepted->Socket().close(ignored);
    StartAccept();
    return;
  }
  accepted->Admit(m_nOpen, m_IdleTime);
  m_pCallback->OnConnect(accepted);
  StartAccept();
  accepted->Start();
}

void CAsioTcp::RetryAcceptLater() {
  auto timer = std::make_shared<asio::steady_timer>(m_IoService, kAcceptRetryPause);
  timer->async_wait([this, timer](const boost::system::error_code& error) {
    if (!error) StartAccept();
  });
}
