// The baseline of every WebSocket figure: a bare Boost.Beast server on the same Beast, Asio
// and compiler as libvantor, with nothing behind the socket. Each binary message is sent
// back to its sender; a message whose code (first two bytes, little-endian) is 52 is sent to
// every connected page instead, the baseline of the service's broadcast (command 52).
//
// With --handoff every message takes the road that libvantor's design prescribes: from the
// I/O thread to one delivery thread (a locked queue and a condition variable), which writes
// the reply (or the broadcast's copies) to the page's socket itself, one send each, as
// libvantor's outbox does when nothing waits. With --poll US the delivery thread polls that
// long for the next message before it sleeps, with libvantor's own poll (SpinWait.h). It measures what handing
// every message to a second thread costs alone.
//
// With --peer-check every accepted connection is first looked up as libvantor's accept path
// does (whose program holds its other end, vantor::FindPeerOwner, compiled in from the
// library's sources) and closed unless it is this user's: the cost of that check per
// connection, against the same server without it.
//
//   bench_echo_server [--threads N] [--handoff [--poll US]] [--peer-check]
//       prints "PORT <n>" once it listens on 127.0.0.1
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Socket.h"
#include "SpinWait.h"

#include <sys/socket.h>
#include <sys/uio.h>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

using Message = std::shared_ptr<const std::vector<uint8_t>>;
class CSession;

// The delivery thread of --handoff: runs queued work one item at a time, in order; with a
// poll, it looks for the next item that long before it sleeps.
class CDelivery {
 public:
  void Start(std::chrono::microseconds poll) {
    m_poll = poll;
    m_thread = std::thread([this] {
      std::unique_lock lock(m_lock);
      bool lastWaitShort = false;
      for (;;) {
        // As libvantor's CDeliveryQueue::AwaitNext: a poll while messages come close together.
        const auto start = std::chrono::steady_clock::now();
        const bool idle = m_queue.empty();
        if (idle && lastWaitShort && vantor::CSpinWait::Worthwhile()) {
          lock.unlock();
          vantor::CSpinWait wait(m_poll);
          while (m_pushed.load(std::memory_order_acquire) == m_taken && wait.Again()) {
          }
          lock.lock();
        }
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (idle) lastWaitShort = m_lastPushAt - start < m_poll;
        if (m_stopping) return;
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_taken;
        lock.unlock();
        work();
        lock.lock();
      }
    });
  }
  void Push(std::function<void()> work) {
    {
      std::lock_guard lock(m_lock);
      m_queue.push_back(std::move(work));
      m_lastPushAt = std::chrono::steady_clock::now();
      m_pushed.store(m_pushed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    m_wake.notify_one();
  }
  void Stop() {
    {
      std::lock_guard lock(m_lock);
      m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  std::atomic<uint64_t> m_pushed{0};
  std::chrono::steady_clock::time_point m_lastPushAt;  // under m_lock
  uint64_t m_taken = 0;  // the delivery thread's own
  std::chrono::microseconds m_poll{0};
  bool m_stopping = false;
  std::thread m_thread;
};

CDelivery* g_delivery = nullptr;  // set with --handoff
bool g_peerCheck = false;         // set with --peer-check

// libvantor's verdict: only this user's connections (or another machine's) go on.
bool PeerMayConnect(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec), peer = socket.remote_endpoint(ec);
  if (ec) return false;
  const vantor::PeerOwner owner = vantor::FindPeerOwner(local, peer);
  return owner.kind == vantor::PeerOwner::Kind::SameUser || owner.kind == vantor::PeerOwner::Kind::Elsewhere;
}

// Every open session, for the broadcast.
std::mutex g_sessionsLock;
std::set<std::shared_ptr<CSession>> g_sessions;

class CSession : public std::enable_shared_from_this<CSession> {
 public:
  explicit CSession(tcp::socket socket) : m_ws(std::move(socket)) {}

  void Start() {
    m_ws.binary(true);
    m_ws.read_message_max(64u << 20);
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws.async_accept(beast::bind_front_handler(&CSession::OnAccept, shared_from_this()));
  }

  // The delivery thread of --handoff: the message as one unmasked binary frame, written to
  // the socket with one send (the pages of the benchmarks always take it whole).
  void SendNow(const Message& message) {
    uint8_t header[10];
    size_t headerSize = 2;
    header[0] = 0x82;
    if (message->size() < 126) {
      header[1] = static_cast<uint8_t>(message->size());
    } else {
      header[1] = 126;
      header[2] = static_cast<uint8_t>(message->size() >> 8);
      header[3] = static_cast<uint8_t>(message->size());
      headerSize = 4;
    }
    iovec parts[2] = {{header, headerSize}, {const_cast<uint8_t*>(message->data()), message->size()}};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = 2;
    ::sendmsg(beast::get_lowest_layer(m_ws).socket().native_handle(), &m, MSG_NOSIGNAL);
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) return;
    {
      std::lock_guard lock(g_sessionsLock);
      g_sessions.insert(shared_from_this());
    }
    Read();
  }

  void Read() {
    m_ws.async_read(m_buffer, beast::bind_front_handler(&CSession::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (ec) {
      Close();
      return;
    }
    auto data = m_buffer.cdata();
    auto message = std::make_shared<const std::vector<uint8_t>>(
        static_cast<const uint8_t*>(data.data()), static_cast<const uint8_t*>(data.data()) + data.size());
    m_buffer.consume(m_buffer.size());
    if (g_delivery != nullptr)
      g_delivery->Push([self = shared_from_this(), message] { self->Answer(message); });
    else
      Answer(message);
    Read();
  }

  // On the session's strand, or on the delivery thread with --handoff.
  void Answer(const Message& message) {
    const bool broadcast = message->size() >= 2 && (*message)[0] == 52 && (*message)[1] == 0;
    if (broadcast) {
      std::vector<std::shared_ptr<CSession>> all;
      {
        std::lock_guard lock(g_sessionsLock);
        all.assign(g_sessions.begin(), g_sessions.end());
      }
      for (auto& s : all) {
        if (g_delivery != nullptr)
          s->SendNow(message);
        else
          s->Queue(message);
      }
    } else if (g_delivery != nullptr) {
      SendNow(message);
    } else {
      m_queue.push_back(message);
      if (m_queue.size() == 1) WriteNext();
    }
  }

  // Without --handoff, from any session: queued on this session's strand, written one at a
  // time, in order.
  void Queue(const Message& message) {
    net::post(m_ws.get_executor(), [self = shared_from_this(), message] {
      self->m_queue.push_back(message);
      if (self->m_queue.size() == 1) self->WriteNext();
    });
  }

  void WriteNext() {
    const auto& m = *m_queue.front();
    m_ws.async_write(net::buffer(m.data(), m.size()),
                     beast::bind_front_handler(&CSession::OnWrite, shared_from_this()));
  }

  void OnWrite(beast::error_code ec, std::size_t) {
    if (ec) {
      Close();
      return;
    }
    m_queue.pop_front();
    if (!m_queue.empty()) WriteNext();
  }

  void Close() {
    std::lock_guard lock(g_sessionsLock);
    g_sessions.erase(shared_from_this());
  }

  websocket::stream<beast::tcp_stream> m_ws;
  beast::flat_buffer m_buffer;
  std::deque<Message> m_queue;
};

class CListener : public std::enable_shared_from_this<CListener> {
 public:
  CListener(net::io_context& ioc, tcp::endpoint endpoint) : m_ioc(ioc), m_acceptor(ioc, endpoint) {}
  unsigned short Port() const { return m_acceptor.local_endpoint().port(); }
  void Accept() {
    m_acceptor.async_accept(net::make_strand(m_ioc),
                            beast::bind_front_handler(&CListener::OnAccept, shared_from_this()));
  }

 private:
  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (!ec && (!g_peerCheck || PeerMayConnect(socket))) {
      socket.set_option(tcp::no_delay(true));
      std::make_shared<CSession>(std::move(socket))->Start();
    }
    Accept();
  }
  net::io_context& m_ioc;
  tcp::acceptor m_acceptor;
};

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  int poll = 0;
  CDelivery delivery;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--handoff") == 0) g_delivery = &delivery;
    if (std::strcmp(argv[i], "--poll") == 0 && i + 1 < argc) poll = std::max(0, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--peer-check") == 0) g_peerCheck = true;
  }
  if (g_delivery != nullptr) delivery.Start(std::chrono::microseconds(poll));

  net::io_context ioc(threads);
  auto listener = std::make_shared<CListener>(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  listener->Accept();
  std::printf("PORT %u\n", static_cast<unsigned>(listener->Port()));
  std::fflush(stdout);

  net::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int) { ioc.stop(); });
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  delivery.Stop();
  {
    std::lock_guard lock(g_sessionsLock);
    g_sessions.clear();
  }
  return 0;
}
