// The pen relay's baseline: the least a relay can do for the same pages. It accepts the
// pages' WebSocket connections; once a page sends command 57 it waits 500 ms (as the
// benchmark's scenario does after the pen opens) and then one thread plays numbered pen points
// at the set rate, writing each as the same 17-byte code-119 message the service sends, with
// one send to each page's socket in turn. Like the stand-in SDK it writes "point NS" to its
// trace just before each point goes out, so that bench_pen_load measures both the same way.
//
//   bench_pen_relay --rate R --points P --trace FILE     prints "PORT <n>" once it listens
//
// It plays once and then waits to be ended, so that its CPU time can be read meanwhile.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr uint8_t kExtInputCommand = 57;
constexpr uint16_t kExtInputEvent = 119;
constexpr uint8_t kKindPoint = 2;
constexpr uint8_t kPointSize = 17;
constexpr auto kOpenDelay = std::chrono::milliseconds(500);

struct COptions {
  double rate = 0;
  long points = 0;
  std::string trace;
};

COptions Parse(int argc, char** argv) {
  COptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--rate") o.rate = std::atof(argv[i + 1]);
    else if (k == "--points") o.points = std::atol(argv[i + 1]);
    else if (k == "--trace") o.trace = argv[i + 1];
  }
  if (o.rate <= 0 || o.points <= 0 || o.trace.empty()) {
    std::fprintf(stderr, "usage: %s --rate R --points P --trace FILE\n", argv[0]);
    std::exit(2);
  }
  return o;
}

// The pages, until the points start.
struct CPages {
  std::mutex lock;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> streams;
  bool started = false;
};

// One unmasked binary frame holding the point's message, as the service sends it (byte order
// 0: little-endian fields; sequence s as x = s mod 65536, y = s div 65536).
void PutPoint(uint8_t (&frame)[2 + kPointSize], long sequence) {
  frame[0] = 0x82;
  frame[1] = kPointSize;
  uint8_t* m = frame + 2;
  std::memset(m, 0, kPointSize);
  m[0] = kExtInputEvent & 0xff;
  m[1] = kExtInputEvent >> 8;
  m[4] = kPointSize;
  m[8] = kKindPoint;
  m[9] = 1;  // pressure
  m[11] = static_cast<uint8_t>(sequence);
  m[12] = static_cast<uint8_t>(sequence >> 8);
  m[13] = static_cast<uint8_t>(sequence >> 16);
  m[14] = static_cast<uint8_t>(sequence >> 24);
}

void Play(const COptions& o, CPages& pages) {
  std::FILE* trace = std::fopen(o.trace.c_str(), "w");
  if (trace == nullptr) {
    std::perror("bench_pen_relay: trace");
    std::exit(1);
  }
  // Every page connected before page 0 sent the command; the delay lets the last of them
  // be counted.
  std::this_thread::sleep_for(kOpenDelay);
  std::vector<int> sockets;
  {
    std::lock_guard lock(pages.lock);
    pages.started = true;
    for (auto& ws : pages.streams) sockets.push_back(ws->next_layer().native_handle());
  }
  const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.rate));
  auto next = Clock::now();
  uint8_t frame[2 + kPointSize];
  for (long s = 0; s < o.points; ++s) {
    // On a fixed schedule, as the stand-in SDK keeps it.
    if (next > Clock::now()) std::this_thread::sleep_until(next);
    next += step;
    PutPoint(frame, s);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    std::fprintf(trace, "point %lld\n", static_cast<long long>(ns));
    for (int socket : sockets) {
      size_t done = 0;
      while (done < sizeof frame) {
        const ssize_t n = ::send(socket, frame + done, sizeof frame - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
  }
  std::fclose(trace);
}

}  // namespace

int main(int argc, char** argv) {
  const COptions o = Parse(argc, argv);
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  std::printf("PORT %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  CPages pages;
  // Pages are accepted on a thread of their own, while the first one's command is awaited.
  std::thread accepting([&] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = acceptor.accept(ec);
      if (ec) return;
      auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
      ws->next_layer().set_option(tcp::no_delay(true));
      ws->accept(ec);
      if (ec) continue;
      std::lock_guard lock(pages.lock);
      if (pages.started) return;
      pages.streams.push_back(std::move(ws));
    }
  });
  accepting.detach();
  // Page 0 is the first connection; its command 57 starts the points.
  for (;;) {
    {
      std::lock_guard lock(pages.lock);
      if (!pages.streams.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  beast::flat_buffer buffer;
  beast::error_code ec;
  websocket::stream<tcp::socket>* first = nullptr;
  {
    std::lock_guard lock(pages.lock);
    first = pages.streams.front().get();
  }
  first->read(buffer, ec);
  if (ec || buffer.size() < 1 || static_cast<const uint8_t*>(buffer.cdata().data())[0] != kExtInputCommand) {
    std::fprintf(stderr, "bench_pen_relay: no command 57 from the first page\n");
    return 1;
  }
  Play(o, pages);
  // Ended by its caller.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}
