// The policy server's file reading and its listener's failure paths; the protocol itself
// is tested end to end against the real service (tests/e2e/test_policy.py).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

TEST(PolicyText, ReadsLikeATextModeRead) {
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

TEST(PolicyText, MissingFileIsMinusOne) {
  uint8_t buffer[8];
  EXPECT_EQ(ReadTextModeFile("/nonexistent/crossdomain.xml", buffer, sizeof buffer), -1);
}

TEST(PolicyText, BuiltInDocumentIsTheFixed182Bytes) {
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
  // Sends the request and collects up to `expected` bytes (or less when none come in 5 s).
  std::string Ask(size_t expected) {
    static const std::string request = "<policy-file-request/>";
    if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return {};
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
  int fd;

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

TEST(PolicyServer, TakenPortIsLoggedOnceAndTheServerEnds) {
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

TEST(PolicyServer, PortZeroAfterTheLow16BitsListensNowhere) {
  fakes::Reset();
  const std::string dir = TempDir();
  ps_init(65536, dir.c_str());
  EXPECT_TRUE(WaitUntil([&] { return fakes::Logged("ps_thread, cannot listen on port 0: no port given\n", 0); }));
  ps_stop();
  fs::remove_all(dir);
}

// Without a free descriptor the server cannot accept; once descriptors are free again the
// waiting connection must still be accepted and answered.
TEST(PolicyServer, AcceptingGoesOnAfterRunningOutOfDescriptors) {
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

}  // namespace
