// The load client of every WebSocket figure, on the same Beast and Asio as the servers it
// drives (the service and bench_echo_server). It prints one JSON line of results.
//
//   bench_load_client rtt    PORT --pages N --depth D --seconds S --code C --expect R
//       N pages each keep D commands C in flight (D = 1: one at a time); every reply must be
//       R (or the echo of C), in order. Messages/s and latency from send to reply.
//   bench_load_client fanout PORT --pages N --seconds S --code C --expect R
//       N pages; page 0 sends C, and a round ends when every page has received R. Rounds
//       one after another; latency of a round is until the last page has its copy.
//   bench_load_client idle   PORT --pages N --seconds S
//       N pages connect, print "READY", stay silent for S seconds, close.
//   bench_load_client connect PORT --seconds S
//       One connection after another, each from TCP connect to the end of the WebSocket
//       handshake, then dropped (RST, so that no port waits in TIME_WAIT): connections/s and
//       the latency of one.
//
// Options: --threads T (default 2), --warmup S (default 0.5), --host H (default 127.0.0.1).
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct COptions {
  std::string mode;
  std::string host = "127.0.0.1";
  std::string port;
  int pages = 1;
  int depth = 1;
  double seconds = 2.0;
  double warmup = 0.5;
  int threads = 2;
  int code = 54;
  int expect = 109;
};

COptions Parse(int argc, char** argv) {
  COptions o;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s rtt|fanout|idle|connect PORT [options]\n", argv[0]);
    std::exit(2);
  }
  o.mode = argv[1];
  o.port = argv[2];
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--pages") o.pages = std::atoi(v);
    else if (k == "--depth") o.depth = std::max(1, std::atoi(v));
    else if (k == "--seconds") o.seconds = std::atof(v);
    else if (k == "--warmup") o.warmup = std::atof(v);
    else if (k == "--threads") o.threads = std::max(1, std::atoi(v));
    else if (k == "--code") o.code = std::atoi(v);
    else if (k == "--expect") o.expect = std::atoi(v);
    else if (k == "--host") o.host = v;
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      std::exit(2);
    }
  }
  return o;
}

// The command as a page sends it: little-endian code, flag 0, no payload.
std::vector<uint8_t> Command(int code) {
  std::vector<uint8_t> m(8, 0);
  m[0] = static_cast<uint8_t>(code & 0xff);
  m[1] = static_cast<uint8_t>((code >> 8) & 0xff);
  return m;
}

int CodeOf(const beast::flat_buffer& b) {
  if (b.size() < 2) return -1;
  auto p = static_cast<const uint8_t*>(b.cdata().data());
  return p[0] | (p[1] << 8);
}

// Counts the pages that have finished connecting (or failed to).
struct CGate {
  std::mutex lock;
  std::condition_variable cv;
  int ready = 0;
  int failed = 0;
  void Done(bool ok) {
    std::lock_guard l(lock);
    ++ready;
    if (!ok) ++failed;
    cv.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock l(lock);
    cv.wait(l, [&] { return ready >= n; });
  }
};

class CPage;
using Handler = std::function<void(CPage&, int code)>;

// One page: a connection with a write queue, reading until closed.
class CPage : public std::enable_shared_from_this<CPage> {
 public:
  CPage(net::io_context& ioc, const COptions& o, CGate& gate)
      : m_resolver(net::make_strand(ioc)), m_ws(m_resolver.get_executor()), m_options(o), m_gate(gate) {}

  Handler onMessage;  // called on the page's strand for every message received
  std::deque<Clock::time_point> inFlight;
  std::vector<uint32_t> latencies;  // microseconds
  uint64_t wrongReplies = 0;
  bool closed = false;

  void Connect() {
    m_resolver.async_resolve(m_options.host, m_options.port,
                             beast::bind_front_handler(&CPage::OnResolve, shared_from_this()));
  }

  // On the page's strand only.
  void Write(const std::vector<uint8_t>& bytes) {
    m_queue.push_back(bytes);
    if (m_queue.size() == 1) WriteNext();
  }

  // From any thread.
  template <class F>
  void Post(F&& f) {
    net::post(m_ws.get_executor(), std::forward<F>(f));
  }

  void Close() {
    Post([self = shared_from_this()] {
      if (self->closed) return;
      self->closed = true;
      beast::error_code ec;
      beast::get_lowest_layer(self->m_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->m_ws).close();
    });
  }

 private:
  void OnResolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return Fail("resolve", ec);
    beast::get_lowest_layer(m_ws).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(m_ws).async_connect(results,
                                                beast::bind_front_handler(&CPage::OnConnect, shared_from_this()));
  }
  void OnConnect(beast::error_code ec, tcp::endpoint ep) {
    if (ec) return Fail("connect", ec);
    beast::get_lowest_layer(m_ws).socket().set_option(tcp::no_delay(true));
    beast::get_lowest_layer(m_ws).expires_never();
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    m_ws.binary(true);
    m_ws.read_message_max(256u << 20);
    m_ws.async_handshake(m_options.host + ":" + std::to_string(ep.port()), "/",
                         beast::bind_front_handler(&CPage::OnHandshake, shared_from_this()));
  }
  void OnHandshake(beast::error_code ec) {
    if (ec) return Fail("handshake", ec);
    m_gate.Done(true);
    Read();
  }
  void Read() {
    m_ws.async_read(m_buffer, beast::bind_front_handler(&CPage::OnRead, shared_from_this()));
  }
  void OnRead(beast::error_code ec, std::size_t) {
    if (ec) {
      closed = true;
      return;
    }
    const int code = CodeOf(m_buffer);
    m_buffer.consume(m_buffer.size());
    if (onMessage) onMessage(*this, code);
    Read();
  }
  void WriteNext() {
    const auto& m = m_queue.front();
    m_ws.async_write(net::buffer(m), beast::bind_front_handler(&CPage::OnWrite, shared_from_this()));
  }
  void OnWrite(beast::error_code ec, std::size_t) {
    if (ec) {
      closed = true;
      return;
    }
    m_queue.pop_front();
    if (!m_queue.empty()) WriteNext();
  }
  void Fail(const char* what, beast::error_code ec) {
    std::fprintf(stderr, "page: %s: %s\n", what, ec.message().c_str());
    m_gate.Done(false);
  }

  tcp::resolver m_resolver;
  websocket::stream<beast::tcp_stream> m_ws;
  const COptions& m_options;
  CGate& m_gate;
  beast::flat_buffer m_buffer;
  std::deque<std::vector<uint8_t>> m_queue;
};

uint32_t Micros(Clock::duration d) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

double Percentile(std::vector<uint32_t>& v, double p) {
  if (v.empty()) return 0;
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

struct CRun {
  net::io_context ioc;
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<CPage>> pages;
  CGate gate;

  CRun(const COptions& o) : ioc(o.threads) {
    for (int i = 0; i < o.pages; ++i) pages.push_back(std::make_shared<CPage>(ioc, o, gate));
  }
  // Connects every page (at most 256 handshakes at a time) and starts the I/O threads.
  bool Start(const COptions& o) {
    auto work = net::make_work_guard(ioc);
    for (int i = 0; i < o.threads; ++i) threads.emplace_back([this] { ioc.run(); });
    constexpr int kBatch = 256;
    for (int i = 0; i < o.pages; i += kBatch) {
      for (int j = i; j < std::min(o.pages, i + kBatch); ++j) pages[static_cast<size_t>(j)]->Connect();
      gate.WaitFor(std::min(o.pages, i + kBatch));
    }
    work.reset();
    if (gate.failed != 0) std::fprintf(stderr, "%d of %d pages failed to connect\n", gate.failed, o.pages);
    return gate.failed == 0;
  }
  void Stop() {
    for (auto& p : pages) p->Close();
    for (auto& t : threads) t.join();
  }
};

// Round trips: every page keeps `depth` commands in flight until the end of the run.
int RunRtt(const COptions& o) {
  CRun run(o);
  const auto command = Command(o.code);
  std::atomic<bool> sending{true};
  Clock::time_point measureFrom, measureTo;
  for (auto& page : run.pages) {
    page->onMessage = [&, command](CPage& p, int code) {
      if (p.inFlight.empty()) {
        ++p.wrongReplies;  // a message nobody asked for
        return;
      }
      const auto sent = p.inFlight.front();
      p.inFlight.pop_front();
      if (code != o.expect && code != o.code) ++p.wrongReplies;
      const auto now = Clock::now();
      if (sent >= measureFrom && now <= measureTo) p.latencies.push_back(Micros(now - sent));
      if (sending.load(std::memory_order_relaxed)) {
        p.inFlight.push_back(Clock::now());
        p.Write(command);
      }
    };
  }
  if (!run.Start(o)) {
    run.Stop();
    return 1;
  }
  const auto start = Clock::now();
  measureFrom = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
  measureTo = measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (auto& page : run.pages)
    page->Post([p = page.get(), &o, command] {
      for (int i = 0; i < o.depth; ++i) {
        p->inFlight.push_back(Clock::now());
        p->Write(command);
      }
    });
  std::this_thread::sleep_until(measureTo);
  sending = false;
  // Let the commands still in flight come home, so that lost replies show.
  const auto drainUntil = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::atomic<size_t> pending{0};
    std::atomic<int> asked{0};
    for (auto& page : run.pages)
      page->Post([p = page.get(), &pending, &asked] {
        pending += p->inFlight.size();
        ++asked;
      });
    while (asked.load() < static_cast<int>(run.pages.size())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (pending.load() == 0 || Clock::now() > drainUntil) {
      run.Stop();
      std::vector<uint32_t> all;
      uint64_t wrong = 0;
      for (auto& page : run.pages) {
        all.insert(all.end(), page->latencies.begin(), page->latencies.end());
        wrong += page->wrongReplies;
      }
      const double rate = static_cast<double>(all.size()) / o.seconds;
      const double p50 = Percentile(all, 0.50), p99 = Percentile(all, 0.99);
      std::printf("{\"mode\":\"rtt\",\"pages\":%d,\"depth\":%d,\"code\":%d,\"messages\":%zu,\"rate\":%.1f,"
                  "\"p50_us\":%.0f,\"p99_us\":%.0f,\"lost\":%zu,\"wrong\":%" PRIu64 "}\n",
                  o.pages, o.depth, o.code, all.size(), rate, p50, p99, pending.load(), wrong);
      return pending.load() == 0 && wrong == 0 ? 0 : 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Fan-out: one command, one copy to every page, round after round.
int RunFanout(const COptions& o) {
  CRun run(o);
  std::mutex lock;
  std::condition_variable cv;
  int received = 0;
  uint64_t wrong = 0;
  for (auto& page : run.pages)
    page->onMessage = [&](CPage&, int code) {
      std::lock_guard l(lock);
      if (code != o.expect && code != o.code) ++wrong;
      ++received;
      cv.notify_all();
    };
  if (!run.Start(o)) {
    run.Stop();
    return 1;
  }
  const auto command = Command(o.code);
  std::vector<uint32_t> rounds;
  const auto start = Clock::now();
  const auto warmEnd = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
  const auto end = warmEnd + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  Clock::time_point measured = warmEnd;
  bool lost = false;
  while (Clock::now() < end) {
    const auto sent = Clock::now();
    {
      std::lock_guard l(lock);
      received = 0;
    }
    run.pages[0]->Post([p = run.pages[0].get(), &command] { p->Write(command); });
    std::unique_lock l(lock);
    if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return received >= o.pages; })) {
      lost = true;
      break;
    }
    const auto done = Clock::now();
    if (sent >= warmEnd) rounds.push_back(Micros(done - sent));
    else measured = done;
  }
  const double span = std::chrono::duration<double>(Clock::now() - measured).count();
  run.Stop();
  const size_t n = rounds.size();
  const double p50 = Percentile(rounds, 0.50), p99 = Percentile(rounds, 0.99);
  std::printf("{\"mode\":\"fanout\",\"pages\":%d,\"rounds\":%zu,\"deliveries_per_s\":%.1f,"
              "\"p50_us\":%.0f,\"p99_us\":%.0f,\"lost\":%d,\"wrong\":%" PRIu64 "}\n",
              o.pages, n, static_cast<double>(n) * o.pages / span, p50, p99, lost ? 1 : 0, wrong);
  return lost || wrong != 0 ? 1 : 0;
}

// Idle pages: connected and silent; the caller measures the server meanwhile.
int RunIdle(const COptions& o) {
  CRun run(o);
  uint64_t unexpected = 0;
  std::mutex lock;
  for (auto& page : run.pages)
    page->onMessage = [&](CPage&, int) {
      std::lock_guard l(lock);
      ++unexpected;
    };
  if (!run.Start(o)) {
    run.Stop();
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  int open = 0;
  for (auto& p : run.pages) {
    std::atomic<bool> done{false};
    bool isOpen = false;
    p->Post([&] {
      isOpen = !p->closed;
      done = true;
    });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    open += isOpen ? 1 : 0;
  }
  run.Stop();
  std::printf("{\"mode\":\"idle\",\"pages\":%d,\"still_open\":%d,\"messages\":%" PRIu64 "}\n", o.pages, open,
              unexpected);
  return open == o.pages ? 0 : 1;
}

// Connections one after another: what a server's accept path and handshake cost each.
int RunConnect(const COptions& o) {
  net::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  const auto target = resolver.resolve(o.host, o.port, ec);
  if (ec) {
    std::fprintf(stderr, "resolve: %s\n", ec.message().c_str());
    return 1;
  }
  const auto start = Clock::now();
  const auto measureFrom = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
  const auto end = measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<uint32_t> latencies;
  uint64_t failed = 0;
  for (;;) {
    const auto begun = Clock::now();
    if (begun >= end) break;
    websocket::stream<tcp::socket> ws(ioc);
    net::connect(ws.next_layer(), target, ec);
    if (!ec) ws.next_layer().set_option(net::socket_base::linger(true, 0), ec);
    if (!ec) ws.handshake(o.host, "/", ec);
    const auto done = Clock::now();
    if (ec)
      ++failed;
    else if (begun >= measureFrom)
      latencies.push_back(Micros(done - begun));
    ws.next_layer().close(ec);
  }
  const double p50 = Percentile(latencies, 0.50), p99 = Percentile(latencies, 0.99);
  std::printf("{\"mode\":\"connect\",\"connections\":%zu,\"rate\":%.1f,\"p50_us\":%.0f,\"p99_us\":%.0f,"
              "\"failed\":%" PRIu64 "}\n",
              latencies.size(), static_cast<double>(latencies.size()) / o.seconds, p50, p99, failed);
  return failed == 0 && !latencies.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const COptions o = Parse(argc, argv);
  if (o.mode == "rtt") return RunRtt(o);
  if (o.mode == "fanout") return RunFanout(o);
  if (o.mode == "idle") return RunIdle(o);
  if (o.mode == "connect") return RunConnect(o);
  std::fprintf(stderr, "unknown mode %s\n", o.mode.c_str());
  return 2;
}
