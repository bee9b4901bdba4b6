// The connection cap: MAX_CONNECTIONS counts every accepted connection from before its
// handshake; more are closed at once and logged one line a second at most; the cap is lowered
// to half a small descriptor limit; failing accepts (out of descriptors) neither spin nor fill
// the log, and serving goes on once descriptors are free again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <filesystem>
#endif

#include "TestClient.h"
#include "VantorFixture.h"

namespace vantor_test {
namespace {

using Clock = std::chrono::steady_clock;

// What the throttled lines of one kind say: how many lines, and how many events they count
// together (a line for one event: `single`; a line for many: "N `counted`").
struct CCounted {
  size_t m_nLines = 0;
  uint64_t m_nEvents = 0;
};

CCounted CountLines(const std::string& log, const std::string& single, const std::string& counted) {
  CCounted result;
  const std::string where = "vantor::CListener::OnAccept, ";
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    const size_t at = line.find(where);
    if (at == std::string::npos) continue;
    const std::string text = line.substr(at + where.size());
    if (text.find(single) != std::string::npos) {
      ++result.m_nLines;
      ++result.m_nEvents;
      continue;
    }
    char* rest = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &rest, 10);
    if (rest != text.c_str() && std::string(rest).rfind(" " + counted, 0) == 0) {
      ++result.m_nLines;
      result.m_nEvents += n;
    }
  }
  return result;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(VantorTest, ConnectionsPastTheCapAreClosedAtOnceAndCountedOncePerSecond) {
  CServerRun server("MAX_CONNECTIONS=3\n");
  CPage a, b;
  ConnectPage(a, server.Port(), 0);
  ConnectPage(b, server.Port(), 1);
  CTcpConnection silent;  // counted before it sends a handshake
  ASSERT_TRUE(silent.Connect(server.Port()));
  const CLogMark log;
  const auto start = Clock::now();

  constexpr int kRefused = 40;
  for (int i = 0; i < kRefused; ++i) {
    CTcpConnection extra;
    ASSERT_TRUE(extra.Connect(server.Port())) << i;
    // Closed at once, not after the HTTP request's time limit (30 s).
    ASSERT_TRUE(extra.ClosedByServer()) << i;
  }
  CWsClient page;
  EXPECT_FALSE(page.Connect(server.Port()));

  const std::string single = "refused: 3 connections are open (MAX_CONNECTIONS)";
  const std::string counted = "more connections refused in the last second: 3 connections are open (MAX_CONNECTIONS)";
  CCounted lines;
  EXPECT_TRUE(Eventually([&] {
    lines = CountLines(log.Since(), single, counted);
    return lines.m_nEvents == kRefused + 1;
  })) << lines.m_nEvents << "\n" << log.Since();
  // One line, and then one a second at most.
  EXPECT_LE(static_cast<double>(lines.m_nLines), 1 + SecondsSince(start)) << log.Since();

  // The pages in are served meanwhile; a place given back is taken again.
  ASSERT_TRUE(a.m_client.SendBinary(Message(13, {})));
  EXPECT_EQ(CRecorder::Get().WaitFor(3).size(), 3u);
  silent.Close();
  CPage c;
  EXPECT_TRUE(Eventually([&] { return c.m_client.Connect(server.Port()); }));
}

#if !defined(_WIN32)
class CDescriptorLimit {
 public:
  CDescriptorLimit() { getrlimit(RLIMIT_NOFILE, &m_saved); }
  ~CDescriptorLimit() { Restore(); }
  bool Lower(rlim_t to) {
    rlimit lowered = m_saved;
    lowered.rlim_cur = to;
    return setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  void Restore() { setrlimit(RLIMIT_NOFILE, &m_saved); }

 private:
  rlimit m_saved{};
};

int HighestDescriptor() {
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename()));
  return highest;
}

// Each connection is a descriptor: the WebSocket server takes half of a small limit at most.
TEST_F(VantorTest, TheConnectionCapIsLoweredToHalfASmallDescriptorLimit) {
  const CLogMark log;
  CDescriptorLimit limit;
  const rlim_t small = static_cast<rlim_t>(HighestDescriptor()) + 64;
  ASSERT_TRUE(limit.Lower(small));
  CServerRun server;  // MAX_CONNECTIONS=1024 by default
  limit.Restore();
  const uint64_t cap = small / 2;
  EXPECT_TRUE(log.Contains("MAX_CONNECTIONS=1024 lowered to " + std::to_string(cap) + ", half the descriptor limit " +
                           std::to_string(small)))
      << log.Since();
  std::vector<std::unique_ptr<CTcpConnection>> open;
  for (uint64_t i = 0; i < cap; ++i) {
    open.push_back(std::make_unique<CTcpConnection>());
    ASSERT_TRUE(open.back()->Connect(server.Port()));
  }
  CTcpConnection extra;
  ASSERT_TRUE(extra.Connect(server.Port()));
  EXPECT_TRUE(extra.ClosedByServer());
}

// A connection waits in the kernel's queue while the process has no descriptor left to
// accept it with: the listener tries again every 100 ms, and the log gets one line a second
// at most; once descriptors are free, the connection is served.
TEST_F(VantorTest, AcceptsThatFailForWantOfDescriptorsAreRetriedQuietly) {
  // UndefinedBehaviorSanitizer tells readable memory by writing it to a pipe of its own: with
  // the table full it has none, and each of its vptr checks then reports "invalid vptr".
  if (std::getenv("UBSAN_OPTIONS")) GTEST_SKIP() << "the sanitizer's own checks need a free descriptor";
  CServerRun server;
  const int client = socket(AF_INET, SOCK_STREAM, 0);  // its descriptor exists before the table is full
  ASSERT_GE(client, 0);
  const CLogMark log;
  const auto start = Clock::now();
  {
    CDescriptorLimit limit;
    ASSERT_TRUE(limit.Lower(static_cast<rlim_t>(HighestDescriptor()) + 1));
    std::vector<int> fillers;  // every free number below the limit
    for (int fd; (fd = dup(client)) >= 0;) fillers.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Long enough for many tries; the log cannot be read meanwhile.
    std::this_thread::sleep_for(2500ms);
    for (int fd : fillers) close(fd);
    ASSERT_TRUE(connected);
  }
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char answer[16] = {};
  EXPECT_GT(recv(client, answer, sizeof answer - 1, MSG_WAITALL), 0);
  EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 200", 0), 0u) << answer;
  close(client);

  // The reason's words depend on which call ran out of descriptors: accept itself, or (in
  // the ThreadSanitizer build) the set-up of the I/O thread the connection was meant for.
  const CCounted lines =
      CountLines(log.Since(), "; accepting again in 100 ms", "more accept failures in the last second: ");
  EXPECT_GE(lines.m_nEvents, 2u) << log.Since();
  EXPECT_TRUE(log.Contains("Too many open files")) << log.Since();
  EXPECT_LE(static_cast<double>(lines.m_nLines), 1 + SecondsSince(start)) << log.Since();
}
#endif

}  // namespace
}  // namespace vantor_test
