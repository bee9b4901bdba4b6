// The policy server's TCP listener and its connections, on one Boost.Asio I/O service run
// by the policy server thread only: no handler needs a lock.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "policy/NetCallback.h"

// One accepted connection. Owned only by the shared pointers its pending operations hold:
// it is destroyed, and its socket closed, when no accept, read or write for it is pending.
class CTcpSession : public std::enable_shared_from_this<CTcpSession> {
 public:
  CTcpSession(boost::asio::io_context& ioService, INetCallback* callback);
  ~CTcpSession();
  CTcpSession(const CTcpSession&) = delete;
  CTcpSession& operator=(const CTcpSession&) = delete;

  boost::asio::ip::tcp::socket& Socket() { return m_Socket; }

  // Counts the accepted connection in `openCount` for as long as it lives, and closes it
  // once `idleTime` passes without a request (from now, then from each answered request).
  void Admit(std::atomic<size_t>& openCount, std::chrono::steady_clock::duration idleTime);

  // Begins a read of whatever has arrived, at most the size of the receive buffer.
  void Start();
  void HandleRead(const boost::system::error_code& error, size_t count);
  // Writes all `count` bytes. `data` must stay valid until written: callers pass static
  // texts, so nothing is copied.
  void Send(const uint8_t* data, size_t count);
  void HandleWrite(const boost::system::error_code& error);

 private:
  // Replies wait here while an earlier one is still being written: two writes in flight on
  // one socket could interleave their bytes. Equal replies in a row share one entry.
  struct PendingSend {
    const uint8_t* data;
    size_t count;
    uint64_t times;
  };
  void WriteFront();
  void RestartIdleTimer();
  void HandleIdleTimer(const boost::system::error_code& error);

  std::array<uint8_t, 1024> m_RecvBuf{};
  boost::asio::ip::tcp::socket m_Socket;
  INetCallback* m_pCallback;
  std::deque<PendingSend> m_Pending;
  std::atomic<size_t>* m_pOpenCount = nullptr;  // set once admitted
  std::chrono::steady_clock::duration m_IdleTime{};
  boost::asio::steady_timer m_IdleTimer;
};

// The listener: the I/O service, the acceptor the server thread creates, and the data
// handler every connection reports to.
class CAsioTcp {
 public:
  CAsioTcp() = default;
  virtual ~CAsioTcp() = default;
  CAsioTcp(const CAsioTcp&) = delete;
  CAsioTcp& operator=(const CAsioTcp&) = delete;

  boost::asio::io_context& IoService() { return m_IoService; }
  void SetCallback(INetCallback* callback) { m_pCallback = callback; }
  // At most `maxOpen` connections are served at once; one more is accepted and closed at
  // once. A connection is closed after `idleTime` without a request. Set before the server
  // thread starts.
  void SetLimits(size_t maxOpen, std::chrono::steady_clock::duration idleTime) {
    m_nMaxOpen = maxOpen;
    m_IdleTime = idleTime;
  }

  // Opens an IPv4 stream socket on 0.0.0.0:`port` with address reuse, binds and listens
  // with the system's largest backlog. False (with the reason in `error`) when any step fails.
  bool Listen(uint16_t port, boost::system::error_code& error);
  void StartAccept();
  void HandleAccept(const std::shared_ptr<CTcpSession>& session, const boost::system::error_code& error);

 private:
  void RetryAcceptLater();

  // Before the I/O service: connections still held by its handlers count down into it
  // when the service is destroyed.
  std::atomic<size_t> m_nOpen{0};
  size_t m_nMaxOpen = SIZE_MAX;
  std::chrono::steady_clock::duration m_IdleTime = std::chrono::hours(24 * 365);
  boost::asio::io_context m_IoService;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> m_pAcceptor;
  INetCallback* m_pCallback = nullptr;
};
