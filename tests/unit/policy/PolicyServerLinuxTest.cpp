// The policy server's file reading and its listener's failure paths; the protocol itself
// is tested end to end against the real service (tests/e2e/test_policy.py).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "policy/PolicyServer.h"
#include "policy/PolicyText.h"

namespace fs = std::filesystem;

namespace {

std::string TempDir() {
  char pattern[] = "/tmp/pstXXXXXX";
  return std::string(mkdtemp(pattern)) + "/";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadAsText(const std::string& bytes, size_t capacity) {
  const std::string dir = TempDir();
  WriteFile(dir + "f", bytes);
  std::string out(capacity, '\0');
  const int32_t n = ReadTextModeFile(dir + "f", reinterpret_cast<uint8_t*>(out.data()), capacity);
  fs::remove_all(dir);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

TEST(PolicyTextLinux, ReadsLikeATextModeRead) {
  struct Case {
    std::string file;
    size_t capacity;
    std::string text;
  } cases[] = {
      {"a\r\nb\r\n", 2040, "a\nb\n"},
      {"a\rb\r", 2040, "a\rb\r"},      // a lone CR stays
      {"a\r\r\nb", 2040, "a\r\nb"},    // only the CR right before the LF goes
      {"a\n\rb", 2040, "a\n\rb"},
      {std::string("ab\x1A" "cd", 5), 2040, "ab"},  // Ctrl-Z ends the text
      {std::string("\x1A" "cd", 3), 2040, ""},
      {std::string("a\0b", 3), 2040, std::string("a\0b", 3)},
      {"", 2040, ""},
      {std::string(2041, 'x'), 2040, std::string(2040, 'x')},
      {"ab\r\ncd", 3, "ab\n"},         // a pair across the limit counts as its LF
      {std::string(2039, 'x') + "\r\n", 2040, std::string(2039, 'x') + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAsText(c.file, c.capacity), c.text) << c.file;
}

TEST(PolicyTextLinux, MissingFileIsMinusOne) {
  uint8_t buffer[8];
  EXPECT_EQ(ReadTextModeFile("/nonexistent/crossdomain.xml", buffer, sizeof buffer), -1);
}

TEST(PolicyTextLinux, BuiltInDocumentIsTheFixed182Bytes) {
  const std::string doc(kBuiltInPolicy, kBuiltInPolicyLength);
  EXPECT_EQ(doc.size(), 182u);
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\"?><!DOCTYPE", 0), 0u);
  EXPECT_TRUE(doc.ends_with("<cross-domain-policy> <allow-access-from domain=\"*\" to-ports=\"*\"/></cross-domain-policy>"));
  EXPECT_EQ(std::count(doc.begin(), doc.end(), '"'), 8);
}

// A TCP socket of this process: a listener on a free loopback port, or a client.
class Socket {
 public:
  Socket() : fd(socket(AF_INET, SOCK_STREAM, 0)) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  uint16_t ListenOnFreePort() {
    sockaddr_in a = Address(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  bool Connect(uint16_t port) {
    sockaddr_in a = Address(port);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Sends the request and collects up to `expected` bytes (or less when none come in 5 s,
  // or the server closes the connection).
  std::string Ask(size_t expected) {
    static const std::string request = "<policy-file-request/>";
    asked = std::chrono::steady_clock::now();
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string got;
    char buf[512];
    while (got.size() < expected) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // Waits (up to 20 s) for the server to end the connection; false when it stays open.
  bool ClosedByPeer() {
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char c;
    const ssize_t n = recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  int fd;
  std::chrono::steady_clock::time_point asked;  // when Ask last sent the request

 private:
  static sockaddr_in Address(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
};

uint16_t FreePort() {
  Socket s;
  return s.ListenOnFreePort();
}

template <typename F>
bool WaitUntil(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

const std::string kBuiltIn(kBuiltInPolicy, kBuiltInPolicyLength);

TEST(PolicyServerLinux, TakenPortIsLoggedOnceAndTheServerEnds) {
  fakes::Reset();
  Socket holder;
  const uint16_t port = holder.ListenOnFreePort();
  const std::string dir = TempDir();
  ps_init(port, dir.c_str());
  const std::string line = "ps_thread, cannot listen on port " + std::to_string(port) + ": Address already in use\n";
  EXPECT_TRUE(WaitUntil([&] { return fakes::Logged(line, 0); })) << line;
  ps_stop();  // the thread has ended by itself: nothing to wait for
  EXPECT_EQ(fakes::Logs().size(), 1u);
  fs::remove_all(dir);
}

TEST(PolicyServerLinux, PortZeroAfterTheLow16BitsListensNowhere) {
  fakes::Reset();
  const std::string dir = TempDir();
  ps_init(65536, dir.c_str());
  EXPECT_TRUE(WaitUntil([&] { return fakes::Logged("ps_thread, cannot listen on port 0: no port given\n", 0); }));
  ps_stop();
  fs::remove_all(dir);
}

// Without a free descriptor the server cannot accept; once descriptors are free again the
// waiting connection must still be accepted and answered.
TEST(PolicyServerLinux, AcceptingGoesOnAfterRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's vptr check probes memory through a pipe, which it cannot open while the
  // descriptor table is full, and then reports every virtual call as invalid.
  GTEST_SKIP() << "the sanitizer runtime itself needs free descriptors";
#endif
  fakes::Reset();
  const uint16_t port = FreePort();
  const std::string dir = TempDir();
  ps_init(port, dir.c_str());
  // Stays open: a connection ending meanwhile would free a descriptor for the server.
  Socket probe;
  ASSERT_TRUE(WaitUntil([&] { return probe.Connect(port) || (close(probe.fd), probe.fd = socket(AF_INET, SOCK_STREAM, 0), false); }));
  ASSERT_EQ(probe.Ask(kBuiltIn.size()), kBuiltIn);

  Socket client;  // its descriptor exists before the table is full
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  int highest = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename()));
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;  // take every free number below the limit
  for (int fd; (fd = dup(client.fd)) >= 0;) fillers.push_back(fd);
  const bool connected = client.Connect(port);  // queued by the kernel; accepting fails
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(connected);

  EXPECT_EQ(client.Ask(kBuiltIn.size()), kBuiltIn);
  EXPECT_FALSE(fakes::Logged("CAsioTcp::HandleAccept, accepting stopped: Too many open files\n"));
  ps_stop();
  fs::remove_all(dir);
}

// A connection the server answers: connects until the server listens and serves it (a
// connection may be refused while the server has yet to see earlier ones end).
std::unique_ptr<Socket> Served(uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto s = std::make_unique<Socket>();
    if (s->Connect(port) && s->Ask(kBuiltIn.size()) == kBuiltIn) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Opens connections until one is refused (closed at once, unanswered), keeping the
// answered ones in `held`; the first waits for the server to listen.
size_t ServedUntilRefused(uint16_t port, std::vector<std::unique_ptr<Socket>>& held, size_t most) {
  held.push_back(Served(port));
  if (!held.back()) return 0;
  while (held.size() <= most) {
    auto s = std::make_unique<Socket>();
    if (!s->Connect(port) || s->Ask(kBuiltIn.size()) != kBuiltIn) break;
    held.push_back(std::move(s));
  }
  return held.size();
}

std::string StartWithSettings(uint16_t port, const std::string& securityIni) {
  const std::string dir = TempDir();
  if (!securityIni.empty()) WriteFile(dir + "security.ini", securityIni);
  ps_init(port, dir.c_str());
  return dir;
}

TEST(PolicyServerLinux, ConnectionsPastTheBoundAreClosedAtOnce) {
  fakes::Reset();
  const uint16_t port = FreePort();
  const std::string dir = StartWithSettings(port, "[Policy]\nMAX_CONNECTIONS=3\n");
  std::vector<std::unique_ptr<Socket>> held;
  ASSERT_EQ(ServedUntilRefused(port, held, 10), 3u);

  Socket extra;  // refused without a request
  ASSERT_TRUE(extra.Connect(port));
  EXPECT_TRUE(extra.ClosedByPeer());

  held.erase(held.begin());  // a freed slot serves a new connection
  held.push_back(Served(port));
  ASSERT_TRUE(held.back());
  Socket again;
  ASSERT_TRUE(again.Connect(port));
  EXPECT_TRUE(again.ClosedByPeer());
  for (auto& s : held) EXPECT_EQ(s->Ask(kBuiltIn.size()), kBuiltIn);  // the served stay served
  EXPECT_TRUE(fakes::Logs().empty());
  ps_stop();
  fs::remove_all(dir);
}

TEST(PolicyServerLinux, SettingsComeFromSecurityIniWithDefaultsBelowOne) {
  struct Case {
    std::string securityIni;  // "": no file
    size_t bound;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", 256, {}},
      {"[Policy]\nMAX_CONNECTIONS=0\nIDLE_SECONDS=0\n", 256,
       {"ps_init, [Policy] MAX_CONNECTIONS=0 is below 1, 256 used\n",
        "ps_init, [Policy] IDLE_SECONDS=0 is below 1, 60 used\n"}},
      {"[Policy]\nMAX_CONNECTIONS=-7\n", 256, {"ps_init, [Policy] MAX_CONNECTIONS=-7 is below 1, 256 used\n"}},
      {"[policy]\nmax_connections=2\n", 2, {}},
      {"[Other]\nMAX_CONNECTIONS=2\n", 256, {}},
  };
  for (const Case& c : cases) {
    fakes::Reset();
    const uint16_t port = FreePort();
    const std::string dir = StartWithSettings(port, c.securityIni);
    std::vector<std::unique_ptr<Socket>> held;
    EXPECT_EQ(ServedUntilRefused(port, held, 300), c.bound) << c.securityIni;
    std::vector<std::string> logged;
    for (const auto& line : fakes::Logs()) {
      EXPECT_EQ(line.level, 1) << line.text;
      logged.push_back(line.text);
    }
    EXPECT_EQ(logged, c.warnings) << c.securityIni;
    ps_stop();
    fs::remove_all(dir);
  }
}

// An idle connection is closed, answered or not, no earlier than IDLE_SECONDS after its
// start or its last request, and its slot serves the next connection.
TEST(PolicyServerLinux, IdleConnectionsAreClosedAndTheirSlotsFreed) {
  using std::chrono::steady_clock;
  constexpr auto kIdle = std::chrono::seconds(1);
  fakes::Reset();
  const uint16_t port = FreePort();
  const std::string dir = StartWithSettings(port, "[Policy]\nMAX_CONNECTIONS=2\nIDLE_SECONDS=1\n");

  std::unique_ptr<Socket> asking;
  // A later request restarts the idle time; a machine that stalls the test past it before
  // that request leaves nothing to conclude, and the round is repeated.
  for (int round = 0; round < 5 && !asking; ++round) {
    asking = Served(port);
    ASSERT_TRUE(asking);
    const auto first = asking->asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (asking->Ask(kBuiltIn.size()) != kBuiltIn) {
      ASSERT_GE(asking->asked - first, kIdle) << "closed although a request came in time";
      asking.reset();
    }
  }
  ASSERT_TRUE(asking);
  Socket silent;
  const auto connected = steady_clock::now();
  ASSERT_TRUE(silent.Connect(port));

  EXPECT_TRUE(asking->ClosedByPeer());
  EXPECT_GE(steady_clock::now() - asking->asked, kIdle);
  EXPECT_TRUE(silent.ClosedByPeer());
  EXPECT_GE(steady_clock::now() - connected, kIdle);  // admitted, not refused

  std::vector<std::unique_ptr<Socket>> held;
  EXPECT_EQ(ServedUntilRefused(port, held, 10), 2u);
  ps_stop();
  fs::remove_all(dir);
}

}  // namespace
