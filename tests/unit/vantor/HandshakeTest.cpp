// The handshake rules: Host must name loopback, one Host and one Origin, a path as the
// target, the origin lists and the service's own pages; and the IPv6 loopback listener.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TestClient.h"
#include "VantorFixture.h"

namespace vantor_test {
namespace {

TEST_F(VantorTest, HostHeaderMustNameLoopback) {
  CServerRun server;
  struct CCase {
    std::string m_sHost;
    bool m_bAccepted;
  };
  const uint16_t port = server.Port();
  const std::string withPort = ":" + std::to_string(port);
  const CCase cases[] = {
      {"localhost", true},           {"localhost" + withPort, true}, {"LocalHost:80", true},
      {"127.0.0.1", true},           {"127.0.0.1" + withPort, true}, {"[::1]", true},
      {"[::1]" + withPort, true},    {"evil.example", false},        {"evil.example" + withPort, false},
      {"localhost.evil.example", false}, {"127.0.0.1.nip.io", false}, {"127.0.0.2", false},
      {"[::2]:80", false},           {"localhost:abc", false},       {"", false},
  };
  for (const CCase& c : cases) {
    CConnectOptions options;
    options.m_sHost = c.m_sHost;
    options.m_bHostAsIs = true;
    CWsClient client;
    int status = 0;
    EXPECT_EQ(client.Connect(port, options, &status), c.m_bAccepted) << c.m_sHost;
    if (!c.m_bAccepted) {
      EXPECT_EQ(status, 403) << c.m_sHost;
    }
  }
}

// Browsers send one Host, at most one Origin and the path alone; a request with a second
// Host or Origin, or with a target naming a host of its own, is refused before the other
// checks, on the WebSocket upgrade and on plain HTTP alike.
TEST_F(VantorTest, DuplicateHostOrOriginAndAbsoluteTargetsAreRefused) {
  CServerRun server("ALLOWED_ORIGINS=http://app.example\n");
  const std::string port = std::to_string(server.Port());
  const std::string loopback = "127.0.0.1:" + port;
  struct CCase {
    bool m_bUpgrade;
    std::string m_sTarget;
    std::vector<std::string> m_hosts;
    std::vector<std::string> m_origins;
    int m_nStatus;
    std::string m_sLogged;  // part of the refusal's log line
  };
  const std::string twoHosts = "more than one Host header";
  const std::string twoOrigins = "more than one Origin header";
  const std::string absolute = "is in absolute form";
  const CCase cases[] = {
      {false, "/health", {loopback}, {}, 200, ""},
      {false, "/health", {loopback}, {"http://app.example"}, 200, ""},
      {false, "/health", {loopback, "evil.example"}, {}, 400, twoHosts},
      {false, "/health", {loopback, loopback}, {}, 400, twoHosts},
      {false, "/health", {loopback}, {"http://app.example", "http://evil.example"}, 400, twoOrigins},
      {false, "http://evil.example/health", {loopback}, {}, 400, "\"http://evil.example/health\" " + absolute},
      {false, "http://" + loopback + "/health", {loopback}, {}, 400, absolute},
      {false, "/health", {"evil.example"}, {}, 403, "does not name loopback"},
      {true, "/", {loopback}, {"http://app.example"}, 101, ""},
      {true, "/", {loopback}, {}, 101, ""},
      {true, "/", {loopback, "evil.example"}, {"http://app.example"}, 400, twoHosts},
      {true, "/", {"evil.example", loopback}, {"http://app.example"}, 400, twoHosts},
      {true, "/", {loopback}, {"http://app.example", "http://evil.example"}, 400, twoOrigins},
      {true, "/", {loopback}, {"http://app.example", "http://app.example"}, 400, twoOrigins},
      {true, "http://evil.example/", {loopback}, {"http://app.example"}, 400, absolute},
      {true, "ws://" + loopback + "/", {loopback}, {"http://app.example"}, 400, absolute},
      {true, "/", {loopback}, {"http://evil.example"}, 403, "is not allowed"},
  };
  for (const CCase& c : cases) {
    std::string request = "GET " + c.m_sTarget + " HTTP/1.1\r\n";
    for (const std::string& host : c.m_hosts) request += "Host: " + host + "\r\n";
    for (const std::string& origin : c.m_origins) request += "Origin: " + origin + "\r\n";
    if (c.m_bUpgrade)
      request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    request += "\r\n";
    const CLogMark log;
    EXPECT_EQ(RawHttpStatus(server.Port(), request), c.m_nStatus) << request;
    if (!c.m_sLogged.empty()) {
      EXPECT_TRUE(Eventually([&] { return log.Contains(" refused: ") && log.Contains(c.m_sLogged); })) << request;
    }
  }
}

TEST_F(VantorTest, ListensOnIpv6LoopbackToo) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  CServerRun server;
  CConnectOptions options;
  options.m_sAddress = "::1";
  options.m_sHost = "[::1]";
  CWsClient client;
  EXPECT_TRUE(client.Connect(server.Port(), options));
}

// Without a question function (no service behind the library) nobody can be asked: an origin
// that is neither listed, the service's own, nor answered in [Origins] is refused.
TEST_F(VantorTest, OriginsAreListedOwnAnsweredOrRefused) {
  struct CCase {
    std::optional<std::string> m_origin;
    bool m_bListed;  // accepted with the list below
    bool m_bEmpty;   // accepted without ALLOWED_ORIGINS
  };
  const CCase cases[] = {
      {"http://app.example:8080", true, false}, {"HTTP://APP.example:8080", true, false},
      {"http://app.example:8080/", true, false}, {"null", true, false},
      {std::nullopt, true, true},                 {"http://evil.example", false, false},
      {"http://app.example:8081", false, false}, {"https://app.example:8080", false, false},
      {"https://allowed.example", true, true},    {"https://blocked.example", false, false},
      {"http://app.example:8080/path", false, false},
  };
  const std::string answered = "[Origins]\nALLOWED = https://allowed.example\nBLOCKED = https://blocked.example\n";
  for (const std::string& list : {std::string("ALLOWED_ORIGINS = http://app.example:8080 , null\n"), std::string(),
                                  std::string("ALLOWED_ORIGINS = *\n")}) {
    CServerRun server(list + answered);
    for (const CCase& c : cases) {
      CConnectOptions options;
      options.m_origin = c.m_origin;
      CWsClient client;
      int status = 0;
      const bool expected = list.find('*') != std::string::npos || (list.empty() ? c.m_bEmpty : c.m_bListed);
      EXPECT_EQ(client.Connect(server.Port(), options, &status), expected) << c.m_origin.value_or("(none)") << list;
      if (!expected) {
        EXPECT_EQ(status, 403);
      }
    }
  }
}

// The service's own pages (the console at /) connect whatever the list holds.
TEST_F(VantorTest, TheServicesOwnPagesNeedNoQuestion) {
  CServerRun server("ALLOWED_ORIGINS = https://app.example\n");
  const std::string port = std::to_string(server.Port());
  const std::string other = std::to_string(server.Port() == 65535 ? 1 : server.Port() + 1);
  struct CCase {
    std::string m_sOrigin;
    bool m_bAccepted;
  };
  const CCase cases[] = {
      {"http://127.0.0.1:" + port, true},  {"http://localhost:" + port, true}, {"http://[::1]:" + port, true},
      {"HTTP://LocalHost:" + port + "/", true}, {"http://127.0.0.1:" + other, false},
      {"https://127.0.0.1:" + port, true},  // no page can be served so on a plain port; a program may name it
      {"http://127.0.0.1", false},         {"http://evil.example:" + port, false},
  };
  for (const CCase& c : cases) {
    CConnectOptions options;
    options.m_origin = c.m_sOrigin;
    CWsClient client;
    EXPECT_EQ(client.Connect(server.Port(), options), c.m_bAccepted) << c.m_sOrigin;
  }
}

}  // namespace
}  // namespace vantor_test
