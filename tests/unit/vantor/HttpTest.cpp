// Plain HTTP on the WebSocket port: the files of www/ and nothing outside, the methods and
// the Host check, and GET /health with what it tells a page about its origin.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "TestClient.h"
#include "VantorFixture.h"

namespace vantor_test {
namespace {

namespace fs = std::filesystem;

// Checks the status, headers and body of plain HTTP replies against a small www folder made for
// the purpose. The folder is written once, before the first test of the suite, and the tests only
// read it, so they can run in any order. Each test then starts a server of its own with the
// configuration it needs and sends its requests to that server's port. The last test also opens
// WebSocket connections, to compare the handshake with what /health said.
class VantorHttpTest : public VantorTest {
 protected:
  static void SetUpTestSuite() {
    const fs::path www = ServiceDir() / "www";
    // What an earlier run left must go first: create_symlink throws if link.txt is already there,
    // and a stale file could turn an expected 404 into a 200.
    fs::remove_all(www);
    fs::create_directories(www / "sub");
    fs::create_directories(www / "empty");
    // Each stream is a temporary, closed at the end of its statement, so the contents are written
    // out before a server reads them.
    std::ofstream(www / "index.html") << "<!doctype html><title>console</title>";
    std::ofstream(www / "quintar.js") << "export const x = 1;\n";
    std::ofstream(www / "sub" / "style.css") << "body{}";
    std::ofstream(www / "sub" / "index.html") << "sub index";
    std::ofstream(www / "types.d.ts") << "export {};";
    std::ofstream(www / "blob.bin") << "raw";
    // A real file one level above www/, so that a path which escaped would find something and
    // answer 200; the 404s below then do not come from a file that is simply absent.
    std::ofstream(ServiceDir() / "secret.txt") << "outside";
    fs::create_symlink(ServiceDir() / "secret.txt", www / "link.txt");
  }
};

TEST_F(VantorHttpTest, ServesFilesFromWwwAndNothingOutside) {
  CServerRun server;
  struct CCase {
    std::string m_sTarget;
    int m_nStatus;
    std::string m_sType;
    std::string m_sBody;
  };
  // Escapes are decoded before the lookup: %71 is "q", so /%71uintar.js names quintar.js, while
  // %2e, %2F and %5c become ".", "/" and "\" and must be refused like the plain characters. A
  // query such as ?v=2 plays no part in finding the file, and a target ending in "/" gets that
  // folder's index.html.
  const CCase cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html><title>console</title>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<!doctype html><title>console</title>"},
      {"/quintar.js?v=2", 200, "text/javascript; charset=utf-8", "export const x = 1;\n"},
      {"/sub/style.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/sub/", 200, "text/html; charset=utf-8", "sub index"},
      {"/types.d.ts", 200, "text/plain; charset=utf-8", "export {};"},
      {"/blob.bin", 200, "application/octet-stream", "raw"},
      {"/%71uintar.js", 200, "text/javascript; charset=utf-8", "export const x = 1;\n"},
      {"/missing.html", 404, "", ""},
      {"/sub", 404, "", ""},          // a folder is not a file
      {"/empty/", 404, "", ""},       // and is never listed
      {"/../secret.txt", 404, "", ""},
      {"/sub/../../secret.txt", 404, "", ""},
      {"/%2e%2e/secret.txt", 404, "", ""},
      {"/sub/%2E%2E%2F%2E%2E%2Fsecret.txt", 404, "", ""},
      {"/sub\\..\\..\\secret.txt", 404, "", ""},
      {"/%5c..%5csecret.txt", 404, "", ""},
      {"/index.html%00.png", 404, "", ""},
      {"/%zz", 404, "", ""},
      {"/link.txt", 404, "", ""},     // a link that leads out of www/
      {"/./index.html", 404, "", ""},
  };
  for (const CCase& c : cases) {
    const CHttpReply reply = HttpRequest(server.Port(), "GET", c.m_sTarget, "127.0.0.1");
    EXPECT_EQ(reply.m_nStatus, c.m_nStatus) << c.m_sTarget;
    // Refusals are checked by status alone; their type and body in the table are placeholders, and
    // at() would throw if such a reply had no content-type.
    if (c.m_nStatus != 200) continue;
    EXPECT_EQ(reply.m_headers.at("content-type"), c.m_sType) << c.m_sTarget;
    EXPECT_EQ(reply.m_sBody, c.m_sBody) << c.m_sTarget;
  }
}

TEST_F(VantorHttpTest, HeadOtherMethodsAndTheHostCheck) {
  CServerRun server;
  const CHttpReply head = HttpRequest(server.Port(), "HEAD", "/quintar.js", "localhost");
  EXPECT_EQ(head.m_nStatus, 200);
  // The length GET would send: "export const x = 1;\n" is 20 bytes, though HEAD carries no body.
  EXPECT_EQ(head.m_headers.at("content-length"), "20");
  EXPECT_EQ(head.m_sBody, "");
  EXPECT_EQ(HttpRequest(server.Port(), "POST", "/", "localhost").m_nStatus, 404);
  EXPECT_EQ(HttpRequest(server.Port(), "DELETE", "/index.html", "localhost").m_nStatus, 404);
  // The same target answers 200 under a loopback Host, so this 403 comes from the Host check
  // alone.
  EXPECT_EQ(HttpRequest(server.Port(), "GET", "/", "evil.example").m_nStatus, 403);
  EXPECT_EQ(HttpRequest(server.Port(), "GET", "/health", "evil.example:80").m_nStatus, 403);
}

TEST_F(VantorHttpTest, HealthAnswersPagesOfAnyOrigin) {
  CServerRun server("ALLOWED_ORIGINS = *\n");
  const CHttpReply health = HttpRequest(server.Port(), "GET", "/health", "127.0.0.1", {{"Origin", "https://app.example"}});
  EXPECT_EQ(health.m_nStatus, 200);
  EXPECT_EQ(health.m_sBody,
            "{\"service\":\"quintar\",\"version\":\"1.0.10\",\"originAllowed\":true,\"origin\":\"allowed\"}");
  EXPECT_EQ(health.m_headers.at("content-type"), "application/json");
  EXPECT_EQ(health.m_headers.at("access-control-allow-origin"), "*");
  // The body depends on the Origin header, so a cache must not give one origin's answer to
  // another.
  EXPECT_EQ(health.m_headers.at("vary"), "Origin");

  // Without an Origin header the reply leaves out both origin fields, even where the list allows
  // all origins.
  const CHttpReply program = HttpRequest(server.Port(), "GET", "/health", "127.0.0.1");
  EXPECT_EQ(program.m_sBody, "{\"service\":\"quintar\",\"version\":\"1.0.10\"}");

  const CHttpReply head = HttpRequest(server.Port(), "HEAD", "/health", "127.0.0.1");
  EXPECT_EQ(head.m_nStatus, 200);
  EXPECT_EQ(head.m_sBody, "");

  // The preflight a browser sends before a page may reach a private address; the answer must grant
  // both the method and the private network access.
  const CHttpReply preflight = HttpRequest(server.Port(), "OPTIONS", "/health", "localhost",
                                           {{"Origin", "https://app.example"},
                                            {"Access-Control-Request-Method", "GET"},
                                            {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(preflight.m_nStatus, 204);
  EXPECT_EQ(preflight.m_headers.at("access-control-allow-origin"), "*");
  EXPECT_EQ(preflight.m_headers.at("access-control-allow-private-network"), "true");
  EXPECT_NE(preflight.m_headers.at("access-control-allow-methods").find("GET"), std::string::npos);
  // OPTIONS is answered for /health only: "/" gives 404 here although GET serves it.
  EXPECT_EQ(HttpRequest(server.Port(), "OPTIONS", "/", "localhost").m_nStatus, 404);
}

// A page cannot see why its WebSocket handshake failed; /health tells it what the handshake
// makes of its origin, the same lists and comparison as the handshake, and discloses nothing
// else. (Without a question function an unlisted origin can never be asked: "refused".)
TEST_F(VantorHttpTest, HealthSaysWhetherTheRequestsOriginMayConnect) {
  CServerRun server("ALLOWED_ORIGINS = http://app.example:8080 , null\n[Origins]\nBLOCKED = https://blocked.example\n");
  // Left without its closing brace so that each case can add its own ending; with "}" alone it is
  // the 40-byte reply to a program.
  const std::string fields = "{\"service\":\"quintar\",\"version\":\"1.0.10\"";
  const std::string allowedBody = fields + ",\"originAllowed\":true,\"origin\":\"allowed\"}";
  const std::string refusedBody = fields + ",\"originAllowed\":false,\"origin\":\"refused\"}";
  struct CCase {
    std::optional<std::string> m_origin;
    std::string m_sBody;
  };
  // Scheme and host compare without regard to case and one trailing slash is ignored, but the port
  // must match: 8080 is listed, 8081 is not. An origin under BLOCKED is reported as "blocked",
  // apart from the unlisted ones.
  const CCase cases[] = {
      {std::nullopt, fields + "}"},  // a program, not a page: no origin fields
      {"http://app.example:8080", allowedBody},
      {"HTTP://App.Example:8080/", allowedBody},
      {"null", allowedBody},  // a page opened from a file
      {"http://app.example:8081", refusedBody},
      {"https://evil.example", refusedBody},
      {"", refusedBody},
      {"https://blocked.example", fields + ",\"originAllowed\":false,\"origin\":\"blocked\"}"},
  };
  for (const CCase& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.m_origin) headers["Origin"] = *c.m_origin;
    const CHttpReply get = HttpRequest(server.Port(), "GET", "/health", "127.0.0.1", headers);
    EXPECT_EQ(get.m_nStatus, 200) << c.m_origin.value_or("(none)");
    EXPECT_EQ(get.m_sBody, c.m_sBody) << c.m_origin.value_or("(none)");
    const CHttpReply head = HttpRequest(server.Port(), "HEAD", "/health", "127.0.0.1", headers);
    // HEAD must announce the length of the body GET returns for the same origin, so the two cannot
    // drift apart.
    EXPECT_EQ(head.m_headers.at("content-length"), std::to_string(c.m_sBody.size())) << c.m_origin.value_or("(none)");
  }
  // The handshake agrees with the answer.
  CConnectOptions allowed;
  allowed.m_origin = "http://app.example:8080";
  CConnectOptions refused;
  refused.m_origin = "http://app.example:8081";
  CWsClient a, b;
  EXPECT_TRUE(a.Connect(server.Port(), allowed));
  EXPECT_FALSE(b.Connect(server.Port(), refused));
}

}  // namespace
}  // namespace vantor_test
