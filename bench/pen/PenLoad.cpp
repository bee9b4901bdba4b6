// The pen benchmark's pages: N WebSocket clients of the real service, one of which starts the
// robot pen (command 57, sub-command 0); then every page collects the pen points (code 119,
// kind 2) that the stand-in SDK plays. It prints one line of results.
//
//   bench_pen_load PORT --pages N --points P --trace FILE [--row --rate R --relay NAME]
//                  [--cpu-of PID] [--connect-timeout S] [--idle S] [--threads T]
//
// Without --row the line is JSON; with it, a row of run.sh's markdown table (R is the rate
// the scenario asked for, NAME the relay's). --cpu-of: the relay's process, whose time on a
// core (all its threads, as perf stat's task-clock counts it) from the pen's start to the
// last point is divided by the messages delivered. Exit status 0 only when every page got
// every point once, in order.
//
// Which point is which: the scenario numbers its points through their coordinates,
// sequence = y * 65536 + x, so a lost, doubled or reordered point is seen as such.
// When it was sent: the stand-in writes "point NS" to its trace just before each callback,
// NS from std::chrono::steady_clock, which libstdc++ takes from CLOCK_MONOTONIC; the pages
// stamp every message with CLOCK_MONOTONIC as soon as its read completes. Both run on this
// machine, so the difference is the delay from the SDK's callback to the page.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr uint16_t kExtInputEvent = 119;
constexpr uint8_t kKindPoint = 2;
constexpr size_t kPointSize = 17;
constexpr int64_t kNotReceived = -1;

struct COptions {
  std::string host = "127.0.0.1";
  std::string port;
  int pages = 1;
  int64_t points = 0;
  std::string trace;
  bool row = false;
  double connectTimeout = 20.0;
  double idle = 3.0;  // seconds without a new point (once points flow) that end the run
  int threads = 0;    // 0: one per page, as separate browser pages would have
  int rate = 0;       // the rate the scenario asks for; only printed in the row
  std::string relay = "quintar";  // only printed in the row
  int cpuOf = 0;      // the relay's process id, 0: not measured
};

[[noreturn]] void Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s PORT --pages N --points P --trace FILE [--row --rate R --relay NAME] [--cpu-of PID] "
               "[--connect-timeout S] [--idle S] [--threads T]\n",
               self);
  std::exit(2);
}

COptions Parse(int argc, char** argv) {
  COptions o;
  if (argc < 2) Usage(argv[0]);
  o.port = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--row") {
      o.row = true;
      continue;
    }
    if (i + 1 >= argc) Usage(argv[0]);
    const char* v = argv[++i];
    if (k == "--pages") o.pages = std::max(1, std::atoi(v));
    else if (k == "--points") o.points = std::atoll(v);
    else if (k == "--trace") o.trace = v;
    else if (k == "--connect-timeout") o.connectTimeout = std::atof(v);
    else if (k == "--idle") o.idle = std::atof(v);
    else if (k == "--threads") o.threads = std::max(0, std::atoi(v));
    else if (k == "--host") o.host = v;
    else if (k == "--rate") o.rate = std::atoi(v);
    else if (k == "--relay") o.relay = v;
    else if (k == "--cpu-of") o.cpuOf = std::atoi(v);
    else Usage(argv[0]);
  }
  if (o.points <= 0 || o.trace.empty()) Usage(argv[0]);
  if (o.threads == 0 || o.threads > o.pages) o.threads = o.pages;
  return o;
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint16_t Read16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// One page: a connection that reads until the run ends and stamps every pen point.
class CPage {
 public:
  CPage(net::io_context& ioc, int64_t points) : m_ws(ioc), m_received(static_cast<size_t>(points), kNotReceived) {}

  // Blocking, before the I/O threads run; retries while the service is still asleep.
  bool Connect(const COptions& o, std::chrono::steady_clock::time_point deadline) {
    tcp::resolver resolver(m_ws.get_executor());
    for (;;) {
      beast::error_code ec;
      const auto results = resolver.resolve(o.host, o.port, ec);
      if (!ec) {
        net::connect(m_ws.next_layer(), results, ec);
        if (!ec) {
          m_ws.next_layer().set_option(tcp::no_delay(true));
          m_ws.binary(true);
          m_ws.handshake(o.host + ":" + o.port, "/", ec);
          if (!ec) return true;
          m_ws.next_layer().close(ec);
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "bench_pen_load: no connection to %s:%s: %s\n", o.host.c_str(), o.port.c_str(),
                     ec.message().c_str());
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Blocking, before the I/O threads run: command 57 with sub-command 0 (robot pen Init).
  bool StartPen() {
    const uint8_t command[9] = {57, 0, 0, 0, 1, 0, 0, 0, 0};
    beast::error_code ec;
    m_ws.write(net::buffer(command), ec);
    if (ec) std::fprintf(stderr, "bench_pen_load: sending 57/0 failed: %s\n", ec.message().c_str());
    return !ec;
  }

  void Read() {
    m_ws.async_read(m_buffer, [this](beast::error_code ec, std::size_t) { OnRead(ec); });
  }

  void Close() {
    net::post(m_ws.get_executor(), [this] {
      beast::error_code ec;
      m_ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      m_ws.next_layer().close(ec);
    });
  }

  // Read by the main thread while the run goes on.
  int64_t Count() const { return m_count.load(std::memory_order_relaxed); }
  bool Ended() const { return m_ended.load(std::memory_order_acquire); }

  // Valid once the I/O threads have been joined.
  const std::vector<int64_t>& Received() const { return m_received; }
  int64_t duplicates = 0, outOfOrder = 0, outOfRange = 0, malformed = 0, otherMessages = 0;
  std::string error;

 private:
  void OnRead(beast::error_code ec) {
    const int64_t now = MonotonicNs();
    if (ec) {
      if (ec != net::error::operation_aborted) error = ec.message();
      m_ended.store(true, std::memory_order_release);
      return;
    }
    Record(now);
    m_buffer.consume(m_buffer.size());
    Read();
  }

  void Record(int64_t now) {
    const auto* p = static_cast<const uint8_t*>(m_buffer.cdata().data());
    const size_t n = m_buffer.size();
    if (n < 9 || p[0] != kExtInputEvent || p[1] != 0) {
      ++otherMessages;
      return;
    }
    if (p[8] != kKindPoint) {
      ++otherMessages;  // status and resolution
      return;
    }
    if (n != kPointSize) {
      ++malformed;
      return;
    }
    const bool bigEndian = p[2] == 1;
    const int64_t seq = static_cast<int64_t>(Read16(p + 13, bigEndian)) * 65536 + Read16(p + 11, bigEndian);
    if (seq >= static_cast<int64_t>(m_received.size())) {
      ++outOfRange;
      return;
    }
    if (m_received[static_cast<size_t>(seq)] != kNotReceived) {
      ++duplicates;
      return;
    }
    if (seq != m_last + 1) ++outOfOrder;
    m_last = seq;
    m_received[static_cast<size_t>(seq)] = now;
    m_count.fetch_add(1, std::memory_order_relaxed);
  }

  websocket::stream<tcp::socket> m_ws;
  beast::flat_buffer m_buffer;
  std::vector<int64_t> m_received;  // receive time per sequence number
  int64_t m_last = -1;
  std::atomic<int64_t> m_count{0};
  std::atomic<bool> m_ended{false};
};

// The "point NS" lines of the trace, in the order the SDK played them; waits for the SDK
// to flush the trace (it does at the end of its script).
std::vector<int64_t> ReadTrace(const std::string& path, int64_t expected, double timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  std::vector<int64_t> sent;
  for (;;) {
    sent.clear();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("point ", 0) == 0) sent.push_back(std::strtoll(line.c_str() + 6, nullptr, 10));
    if (static_cast<int64_t>(sent.size()) >= expected || std::chrono::steady_clock::now() >= deadline) return sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Nanoseconds on a core of all threads of a process (the first field of each thread's
// schedstat), or -1.
int64_t CpuNs(int pid) {
  if (pid <= 0) return -1;
  std::error_code ec;
  int64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    int64_t ns = 0;
    if (in >> ns) total += ns;
  }
  return ec ? -1 : total;
}

int64_t Percentile(std::vector<int64_t>& v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  const COptions o = Parse(argc, argv);

  std::vector<std::unique_ptr<net::io_context>> contexts;
  for (int i = 0; i < o.threads; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
  std::vector<std::unique_ptr<CPage>> pages;
  const auto connectDeadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(o.connectTimeout));
  for (int i = 0; i < o.pages; ++i) {
    pages.push_back(std::make_unique<CPage>(*contexts[static_cast<size_t>(i % o.threads)], o.points));
    if (!pages.back()->Connect(o, connectDeadline)) return 1;
  }
  // Every page is connected before the pen starts, so each one can get every point.
  const int64_t cpuBefore = CpuNs(o.cpuOf);
  if (!pages.front()->StartPen()) return 1;
  for (auto& page : pages) page->Read();
  std::vector<std::thread> threads;
  for (auto& ioc : contexts) threads.emplace_back([&ioc] { ioc->run(); });

  // Ends when every page has every point, or when points have stopped coming for a while
  // (a lost point never arrives), or when none came at all.
  const int64_t want = o.points * o.pages;
  int64_t lastTotal = -1;
  auto lastProgress = std::chrono::steady_clock::now();
  const auto firstDeadline = lastProgress + std::chrono::seconds(15);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int64_t total = 0;
    bool allEnded = true;
    for (auto& page : pages) {
      total += page->Count();
      allEnded = allEnded && page->Ended();
    }
    const auto now = std::chrono::steady_clock::now();
    if (total >= want || allEnded) break;
    if (total != lastTotal) {
      lastTotal = total;
      lastProgress = now;
    }
    if (total > 0 && now - lastProgress > std::chrono::duration<double>(o.idle)) break;
    if (total == 0 && now > firstDeadline) break;
  }
  const int64_t cpuAfter = CpuNs(o.cpuOf);
  for (auto& page : pages) page->Close();
  for (auto& t : threads) t.join();

  const std::vector<int64_t> sent = ReadTrace(o.trace, o.points, 5.0);
  const int64_t emitted = std::min<int64_t>(static_cast<int64_t>(sent.size()), o.points);

  std::vector<int64_t> delays;
  delays.reserve(static_cast<size_t>(emitted * o.pages));
  int64_t lost = 0, negative = 0, duplicates = 0, outOfOrder = 0, outOfRange = 0, malformed = 0;
  std::string errors;
  for (auto& page : pages) {
    const auto& got = page->Received();
    for (int64_t s = 0; s < emitted; ++s) {
      const int64_t t = got[static_cast<size_t>(s)];
      if (t == kNotReceived) {
        ++lost;
        continue;
      }
      const int64_t d = t - sent[static_cast<size_t>(s)];
      if (d < 0) ++negative;  // would mean the two clocks are not the same
      delays.push_back(d);
    }
    duplicates += page->duplicates;
    outOfOrder += page->outOfOrder;
    outOfRange += page->outOfRange;
    malformed += page->malformed;
    if (!page->error.empty() && errors.empty()) errors = page->error;
  }
  const int64_t notEmitted = o.points - emitted;  // the SDK never played them
  const double emitSeconds = emitted > 1 ? static_cast<double>(sent[static_cast<size_t>(emitted - 1)] - sent[0]) / 1e9 : 0.0;
  const double emitRate = emitSeconds > 0 ? static_cast<double>(emitted - 1) / emitSeconds : 0.0;
  const int64_t received = static_cast<int64_t>(delays.size());
  const double p50 = static_cast<double>(Percentile(delays, 0.50)) / 1e6;
  const double p99 = static_cast<double>(Percentile(delays, 0.99)) / 1e6;
  const double max = delays.empty() ? 0.0 : static_cast<double>(*std::max_element(delays.begin(), delays.end())) / 1e6;

  const double cpuPerMessage = cpuBefore >= 0 && cpuAfter >= cpuBefore && received > 0
                                   ? static_cast<double>(cpuAfter - cpuBefore) / 1e3 / static_cast<double>(received)
                                   : -1.0;
  if (o.row) {
    // | relay | pages | points/s asked | played/s | points | deliveries | lost | p50 ms | p99 ms | max ms |
    // CPU µs per message | notes |
    std::string notes;
    auto note = [&](const char* what, int64_t n) {
      if (n == 0) return;
      if (!notes.empty()) notes += ", ";
      notes += std::to_string(n) + " " + what;
    };
    note("not played by the SDK", notEmitted);
    note("doubled", duplicates);
    note("out of order", outOfOrder);
    note("unknown sequence", outOfRange);
    note("malformed", malformed);
    note("before their send time (clock mismatch)", negative);
    if (!errors.empty()) notes += (notes.empty() ? "" : ", ") + std::string("page error: ") + errors;
    char cpu[32] = "";
    if (cpuPerMessage >= 0) std::snprintf(cpu, sizeof cpu, "%.2f", cpuPerMessage);
    std::printf("| %s | %d | %d | %.0f | %" PRId64 " | %" PRId64 " | %" PRId64 " | %.3f | %.3f | %.3f | %s | %s |\n",
                o.relay.c_str(), o.pages, o.rate, emitRate, emitted, received, lost, p50, p99, max, cpu,
                notes.c_str());
  } else {
    std::printf("{\"pages\": %d, \"points\": %" PRId64 ", \"emitted\": %" PRId64 ", \"emit_rate\": %.1f, "
                "\"received\": %" PRId64 ", \"lost\": %" PRId64 ", \"duplicates\": %" PRId64
                ", \"out_of_order\": %" PRId64 ", \"unknown_sequence\": %" PRId64 ", \"malformed\": %" PRId64
                ", \"negative_delays\": %" PRId64 ", \"p50_ms\": %.4f, \"p99_ms\": %.4f, \"max_ms\": %.4f, "
                "\"cpu_us_per_message\": %.3f, \"error\": \"%s\"}\n",
                o.pages, o.points, emitted, emitRate, received, lost, duplicates, outOfOrder, outOfRange, malformed,
                negative, p50, p99, max, cpuPerMessage, errors.c_str());
  }
  const bool clean = lost == 0 && notEmitted == 0 && duplicates == 0 && outOfOrder == 0 && outOfRange == 0 &&
                     malformed == 0 && negative == 0;
  return clean ? 0 : 3;
}
