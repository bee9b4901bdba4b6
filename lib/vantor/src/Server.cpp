// One run of the server: a listener per address and port, the I/O threads, the delivery
// thread and the orderly stop. The sessions (Beast) are started through Session.h.
#include "Server.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "Delivery.h"
#include "HandshakeRules.h"
#include "IoThreads.h"
#include "Registry.h"
#include "Session.h"
#include "Socket.h"
#include "ThrottledLog.h"
#include "platform/ListenSocket.h"
#include "quillet/quillet.h"

namespace vantor {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// At stop, pages are given time while they still take what was queued for them: a stop
// ends once no page has taken a message for kStopGrace, and at kStopLimit in any case (the
// service waits 10 s for the thread that runs the server).
constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr auto kStopLimit = std::chrono::seconds(8);
constexpr auto kStopPoll = std::chrono::milliseconds(20);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Network I/O threads: they read, and write what a page did not take at once (a page's
// messages are written by the thread that sends them, see COutbox). One, where the cores are
// few: two would only wake each other's pages more often (measured on two cores: one thread
// took 0.6 to 0.7 of the CPU per command); two on larger machines, so that a slow TLS
// handshake or a page's large message holds up only half of the pages.
int IoThreads() { return UsableCores() >= 4 ? 2 : 1; }
const int kIoThreads = IoThreads();

std::string PeerName(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint endpoint = socket.remote_endpoint(ec);
  return ec ? std::string("?") : EndpointName(endpoint);
}

// What every listener logs of connections it does not serve: floods of them (local programs
// can open thousands a second) get a line a second at most.
struct AcceptLogs {
  explicit AcceptLogs(net::io_context& io)
      : refused(io, 1, "vantor::CListener::OnAccept"), failed(io, 0, "vantor::CListener::OnAccept") {}
  CThrottledLog refused;  // past MAX_CONNECTIONS
  CThrottledLog failed;   // accepting failed: out of descriptors and the like
};

// Accepts connections on one address and port; each gets a session of its own on one of the
// I/O threads, while fewer than MAX_CONNECTIONS are open.
class CListener final : public std::enable_shared_from_this<CListener> {
 public:
  // `tls` set: a wss port.
  CListener(CIoThreads& threads, RunShared& run, AcceptLogs& logs, ssl::context* tls)
      : m_Threads(threads),
        m_stRun(run),
        m_Logs(logs),
        m_pTls(tls),
        m_Acceptor(net::make_strand(threads.Main())),
        m_Retry(m_Acceptor.get_executor()) {}

  bool Bind(const tcp::endpoint& endpoint, error_code& ec) {
    m_Acceptor.open(endpoint.protocol(), ec);
    if (ec) return false;
    if (const int code = platform::ClaimPortAlone(static_cast<std::uintptr_t>(m_Acceptor.native_handle()))) {
      ec.assign(code, net::error::get_system_category());
      return false;
    }
    if (endpoint.address().is_v6()) {
      // "::" means every address of both families; any other v6 address only itself.
      m_Acceptor.set_option(net::ip::v6_only(!endpoint.address().is_unspecified()), ec);
    }
    m_Acceptor.bind(endpoint, ec);
    return !ec;
  }

  bool Listen(error_code& ec) {
    m_Acceptor.listen(net::socket_base::max_listen_connections, ec);
    return !ec;
  }

  void Start() {
    net::dispatch(m_Acceptor.get_executor(), [self = shared_from_this()] { self->DoAccept(); });
  }

  void Stop() {
    net::post(m_Acceptor.get_executor(), [self = shared_from_this()] {
      error_code ec;
      self->m_Acceptor.close(ec);
      self->m_Retry.cancel();
    });
  }

 private:
  // Starting an accept can fail too: the first on an I/O context sets up its reactor, which
  // takes descriptors.
  void DoAccept() {
    try {
      m_Acceptor.async_accept(m_Threads.Next(), [self = shared_from_this()](error_code ec, tcp::socket socket) {
        self->OnAccept(ec, std::move(socket));
      });
    } catch (const std::exception& e) {
      AcceptLater(e.what());
    }
  }

  void OnAccept(error_code ec, tcp::socket socket) {
    if (!m_Acceptor.is_open() || m_stRun.stopping) return;
    if (ec) {
      AcceptLater(ec.message());
      return;
    }
    std::string peer = PeerName(socket);
    CConnectionPlace place(m_stRun);
    if (!place) {
      Refuse(peer, socket);
    } else {
      // Whose program connects is known only now, from the system's tables; another user's
      // connection gets a refusal to each request and never a WebSocket.
      std::string otherUser = m_stRun.peerGate.Check(socket, peer);
      StartSession(std::move(place), std::move(peer), std::move(otherUser), std::move(socket));
    }
    DoAccept();
  }

  // Out of descriptors and the like: wait a little instead of spinning.
  void AcceptLater(const std::string& why) {
    m_Logs.failed.Note(why + "; accepting again in 100 ms", "more accept failures in the last second: " + why);
    m_Retry.expires_after(kAcceptRetry);
    m_Retry.async_wait([self = shared_from_this()](error_code waited) {
      if (!waited) self->DoAccept();
    });
  }

  // Closed at once: its descriptor is free again before the next accept.
  void Refuse(const std::string& peer, tcp::socket& socket) {
    error_code ignored;
    socket.close(ignored);
    const std::string open = std::to_string(m_stRun.settings.maxConnections) + " connections are open (MAX_CONNECTIONS)";
    m_Logs.refused.Note("connection from " + peer + " refused: " + open,
                        "more connections refused in the last second: " + open);
  }

  void StartSession(CConnectionPlace&& place, std::string peer, std::string otherUser, tcp::socket socket) {
    const uint32_t id = registry::NewConnectionId();
    if (id == 0) {
      log_write(kLogError, "vantor::CListener::OnAccept, no connection values left; connection from %s refused", peer.c_str());
      return;
    }
    try {
      if (m_pTls)
        StartTlsSession(m_stRun, std::move(place), id, std::move(peer), std::move(otherUser), std::move(socket), *m_pTls);
      else
        StartPlainSession(m_stRun, std::move(place), id, std::move(peer), std::move(otherUser), std::move(socket));
    } catch (const std::exception& e) {
      // Out of memory: this connection is dropped, the listener goes on.
      log_write(kLogError, "vantor::CListener::OnAccept, conn=%u not started: %s", id, e.what());
    }
  }

  CIoThreads& m_Threads;
  RunShared& m_stRun;
  AcceptLogs& m_Logs;
  ssl::context* m_pTls;
  tcp::acceptor m_Acceptor;
  net::steady_timer m_Retry;
};

// The addresses to listen on; the first must be served, the others are served when they can be.
struct ListenPlan {
  std::vector<net::ip::address> addresses;
  bool loopback = true;
};

std::optional<ListenPlan> PlanAddresses(const std::string& setting) {
  ListenPlan plan;
  if (setting.empty() || setting == "localhost") {
    plan.addresses = {net::ip::address_v4::loopback(), net::ip::address_v6::loopback()};
    return plan;
  }
  error_code ec;
  net::ip::address address = net::ip::make_address(setting, ec);
  if (ec) return std::nullopt;
  plan.addresses = {address};
  plan.loopback = address.is_loopback();
  return plan;
}

bool IsPort(int32_t port) { return port > 0 && port <= 65535; }

tcp::endpoint MakeEndpoint(const net::ip::address& address, int32_t port) {
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

}  // namespace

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

struct CServer::CImpl {
  CImpl(Settings settings, ws_callback callback, ws_incomplete_callback incomplete, ws_origin_question ask)
      : m_stSettings(std::move(settings)),
        m_Pending(m_stSettings.maxPendingBytes),
        m_Delivery(callback, incomplete),
        m_Origins(m_stSettings, ask),
        m_stShared{m_stSettings, m_Delivery, m_Pending, m_Origins} {}

  struct Port {
    std::shared_ptr<CListener> listener;
    std::string name;
    bool required;  // the run fails without it
    tcp::endpoint endpoint;
    bool listening = false;
  };

  bool Bind(const tcp::endpoint& endpoint, ssl::context* tls, bool required, std::vector<Port>& ports) {
    auto listener = std::make_shared<CListener>(m_Threads, m_stShared, m_AcceptLogs, tls);
    const std::string name = EndpointName(endpoint);
    error_code ec;
    if (listener->Bind(endpoint, ec)) {
      ports.push_back({std::move(listener), name, required, endpoint});
      return true;
    }
    if (endpoint.address() == net::ip::address_v6::loopback() &&
        (ec == boost::system::errc::address_not_available || ec == boost::system::errc::address_family_not_supported))
      m_bNoIpv6Loopback = true;
    if (required)
      log_write(kLogError, "vantor::CServer::Run, cannot listen on %s: %s", name.c_str(), ec.message().c_str());
    else
      log_write(kLogWarning, "vantor::CServer::Run, %s%s not served: %s", tls ? "wss on " : "", name.c_str(), ec.message().c_str());
    return !required;
  }

  bool BindPlain(const ListenPlan& plan, int32_t port) {
    for (size_t i = 0; i < plan.addresses.size(); ++i)
      if (!Bind(MakeEndpoint(plan.addresses[i], port), nullptr, i == 0, m_PlainPorts)) return false;
    return true;
  }

  bool LoadCertificate(std::string& error) {
    error_code ec;
    m_Tls.emplace(ssl::context::tls_server);
    m_Tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                       ec);
    if (!ec) m_Tls->use_certificate_chain_file(m_stSettings.certFile, ec);
    if (!ec) m_Tls->use_private_key_file(m_stSettings.keyFile, ssl::context::pem, ec);
    if (!ec) return true;
    error = ec.message();
    m_Tls.reset();
    return false;
  }

  // The secure port is optional: whatever keeps it from being served is logged and the
  // plain port goes on.
  void BindSecure(const ListenPlan& plan, int32_t port) {
    if (m_stSettings.certFile.empty() || m_stSettings.keyFile.empty()) {
      log_write(kLogInfo, "vantor::CServer::Run, wss port %d not served: CERT_FILE and KEY_FILE of [WebSocket] are not set",
                port);
      return;
    }
    if (!IsPort(port)) {
      log_write(kLogWarning, "vantor::CServer::Run, wss port %d not served: not a port number", port);
      return;
    }
    std::string error;
    if (!LoadCertificate(error)) {
      log_write(kLogError, "vantor::CServer::Run, wss port %d not served: certificate %s or key %s: %s", port,
                m_stSettings.certFile.c_str(), m_stSettings.keyFile.c_str(), error.c_str());
      return;
    }
    for (const net::ip::address& address : plan.addresses)
      Bind(MakeEndpoint(address, port), &*m_Tls, false, m_SecurePorts);
  }

  // The plain ports listen first (a secure port set to the same number then fails, not
  // they), and everything is bound before anything listens: once the plain port answers,
  // the secure port does too.
  bool ListenAll() {
    for (std::vector<Port>* ports : {&m_PlainPorts, &m_SecurePorts}) {
      for (Port& port : *ports) {
        const char* kind = ports == &m_PlainPorts ? "ws" : "wss";
        error_code ec;
        if (port.listener->Listen(ec)) {
          log_write(kLogInfo, "vantor::CServer::Run, %s listening on %s", kind, port.name.c_str());
          m_Listeners.push_back(port.listener);
          port.listening = true;
        } else if (port.required) {
          log_write(kLogError, "vantor::CServer::Run, cannot listen on %s: %s", port.name.c_str(), ec.message().c_str());
          return false;
        } else {
          log_write(kLogWarning, "vantor::CServer::Run, %s on %s not served: %s", kind, port.name.c_str(),
                    ec.message().c_str());
        }
      }
    }
    return true;
  }

  // The origins of the pages only this run can serve: those of each port on the loopback
  // addresses it listens on. "localhost" only when no other program can listen where a
  // browser may take it to (::1 as well as 127.0.0.1, unless this system has no ::1).
  std::set<std::string> OwnOrigins() const {
    std::set<std::string> own;
    for (const std::vector<Port>* ports : {&m_PlainPorts, &m_SecurePorts}) {
      bool v4 = false, v6 = false;
      uint16_t number = 0;
      for (const Port& port : *ports) {
        if (!port.listening) continue;
        number = port.endpoint.port();
        const net::ip::address address = port.endpoint.address();
        if (address.is_unspecified()) {
          v4 = true;  // "0.0.0.0" and "::" include 127.0.0.1, "::" also ::1
          v6 = v6 || address.is_v6();
        } else if (address == net::ip::address_v4::loopback()) {
          v4 = true;
        } else if (address == net::ip::address_v6::loopback()) {
          v6 = true;
        }
      }
      std::vector<std::string> hosts;
      if (v4) hosts.push_back("127.0.0.1");
      if (v6) hosts.push_back("[::1]");
      if (v4 && (v6 || m_bNoIpv6Loopback)) hosts.push_back("localhost");
      for (std::string& origin : OwnOriginsOf(number, hosts)) own.insert(std::move(origin));
    }
    return own;
  }

  void BeginStop() {
    if (m_stShared.stopping.exchange(true)) return;
    log_write(kLogInfo, "vantor::CServer::Stop, closing every connection");
    for (auto& listener : m_Listeners) listener->Stop();
    m_Delivery.DropPending();
    registry::CloseAll();
    const auto now = std::chrono::steady_clock::now();
    m_StopLimit = now + kStopLimit;
    m_StopDeadline = now + kStopGrace;
    m_nLastProgress = Progress();
    WaitForSessions();
  }

  // Messages written and connections ended since the stop began.
  uint64_t Progress() const {
    return m_stShared.stopProgress.load() - static_cast<uint64_t>(m_stShared.liveSessions.load());
  }

  // Connections end on their own once their queue is written and their close handshake is
  // done; those that do not (a page that never answers) are cut when the grace time is over.
  void WaitForSessions() {
    const int live = m_stShared.liveSessions.load();
    const auto now = std::chrono::steady_clock::now();
    const uint64_t progress = Progress();
    if (progress != m_nLastProgress) {
      m_nLastProgress = progress;
      m_StopDeadline = std::min(now + kStopGrace, m_StopLimit);
    }
    if (live == 0 || now >= m_StopDeadline) {
      if (live != 0) log_write(kLogWarning, "vantor::CServer::Stop, %d connections did not close in time", live);
      m_Threads.Stop();
      return;
    }
    m_StopTimer.expires_after(kStopPoll);
    m_StopTimer.async_wait([this](error_code) { WaitForSessions(); });
  }

  // Destroyed in reverse: listeners and the I/O context (with the sessions its handlers
  // hold) go before what the sessions refer to.
  Settings m_stSettings;
  CPendingBytes m_Pending;  // counts the buffers of the queue's messages: outlives it
  CDeliveryQueue m_Delivery;
  COriginPolicy m_Origins;
  RunShared m_stShared;
  std::optional<ssl::context> m_Tls;
  CIoThreads m_Threads{kIoThreads};
  net::steady_timer m_StopTimer{m_Threads.Main()};
  AcceptLogs m_AcceptLogs{m_Threads.Main()};
  std::chrono::steady_clock::time_point m_StopDeadline;
  std::chrono::steady_clock::time_point m_StopLimit;
  uint64_t m_nLastProgress = 0;
  std::vector<Port> m_PlainPorts;
  std::vector<Port> m_SecurePorts;
  bool m_bNoIpv6Loopback = false;  // this system has no ::1 to listen on
  std::vector<std::shared_ptr<CListener>> m_Listeners;  // those that listen
};

CServer::CServer(Settings settings, ws_callback callback, ws_incomplete_callback incomplete, ws_origin_question ask)
    : m_pImpl(std::make_unique<CImpl>(std::move(settings), callback, incomplete, ask)) {}

bool CServer::AnswerOrigin(uint32_t question, int32_t answer) { return m_pImpl->m_Origins.Answer(question, answer); }

CServer::~CServer() = default;

void CServer::RequestStop() {
  net::post(m_pImpl->m_Threads.Main(), [impl = m_pImpl.get()] { impl->BeginStop(); });
}

int CServer::Run(int32_t port, int32_t securePort) {
  CImpl& impl = *m_pImpl;
  const std::optional<ListenPlan> plan = PlanAddresses(impl.m_stSettings.address);
  if (!plan) {
    log_write(kLogError, "vantor::CServer::Run, ADDRESS \"%s\" of [WebSocket] is not an IP address",
              impl.m_stSettings.address.c_str());
    return -1;
  }
  if (!IsPort(port)) {
    log_write(kLogError, "vantor::CServer::Run, ws port %d cannot be served: not a port number", port);
    return -1;
  }
  impl.m_stShared.hostCheck = plan->loopback;
  if (!impl.BindPlain(*plan, port)) return -1;
  impl.BindSecure(*plan, securePort);
  if (!impl.ListenAll()) return -1;
  // Pages the service itself serves (the console) connect without a question.
  impl.m_Origins.SetOwnOrigins(impl.OwnOrigins());

  impl.m_Delivery.Start();
  for (auto& listener : impl.m_Listeners) listener->Start();
  impl.m_Threads.Run();

  impl.m_Delivery.Stop();
  registry::Clear();
  log_write(kLogInfo, "vantor::CServer::Run, stopped");
  return 0;
}

}  // namespace vantor
