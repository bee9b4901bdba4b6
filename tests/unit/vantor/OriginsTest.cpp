// The user asked once per site, through the service's question function (here the test's,
// which records each question and answers when the test says): the handshake waits for the
// answer while other pages go on, one question per origin at a time, the answer stored in
// security.ini, and what /health says meanwhile.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestClient.h"
#include "VantorFixture.h"
#include "vantor/vantor.h"

namespace vantor_test {
namespace {

struct CQuestion {
  std::string m_sOrigin;
  uint32_t m_nId;
  int32_t m_nSeconds;
};

// The service's side: every question the library asks, answered by the test (or at once by
// `m_nAnswerAtOnce`, as a service without a desktop does).
class CQuestions {
 public:
  static CQuestions& Get() {
    static CQuestions questions;
    return questions;
  }

  static void Ask(const char* origin, uint32_t question, int32_t seconds) {
    CQuestions& self = Get();
    std::optional<int32_t> atOnce;
    {
      std::lock_guard lock(self.m_lock);
      self.m_asked.push_back({origin, question, seconds});
      atOnce = self.m_nAnswerAtOnce;
    }
    self.m_changed.notify_all();
    if (atOnce) ws_answer_origin(question, *atOnce);
  }

  void Reset(std::optional<int32_t> answerAtOnce = std::nullopt) {
    std::lock_guard lock(m_lock);
    m_asked.clear();
    m_nAnswerAtOnce = answerAtOnce;
  }

  std::vector<CQuestion> WaitFor(size_t count) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, 10s, [&] { return m_asked.size() >= count; });
    return m_asked;
  }

  std::vector<CQuestion> All() {
    std::lock_guard lock(m_lock);
    return m_asked;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<CQuestion> m_asked;
  std::optional<int32_t> m_nAnswerAtOnce;
};

class VantorOriginsTest : public VantorTest {
 protected:
  void SetUp() override {
    VantorTest::SetUp();
    CQuestions::Get().Reset();
    ws_set_origin_question(&CQuestions::Ask);
  }
  void TearDown() override { ws_set_origin_question(nullptr); }
};

struct CResult {
  bool m_bOpened = false;
  int m_nStatus = 0;
};

// A page of `origin` connecting on a thread of its own: its handshake may wait for the user.
std::future<CResult> ConnectLater(uint16_t port, const std::string& origin) {
  return std::async(std::launch::async, [port, origin] {
    CConnectOptions options;
    options.m_origin = origin;
    CWsClient client;
    CResult result;
    result.m_bOpened = client.Connect(port, options, &result.m_nStatus);
    return result;
  });
}

CResult ConnectNow(uint16_t port, const std::string& origin) { return ConnectLater(port, origin).get(); }

std::string OriginOnHealth(uint16_t port, const std::string& origin) {
  const std::string body = HttpRequest(port, "GET", "/health", "127.0.0.1", {{"Origin", origin}}).m_sBody;
  const std::string key = "\"origin\":\"";
  const size_t at = body.find(key);
  return at == std::string::npos ? body : body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
}

std::string SettingsText() {
  std::ifstream in(ServiceDir() / VANTOR_SETTINGS_FILE);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(VantorOriginsTest, AnUnknownSiteIsAskedOnceAndAllowOpensItsPagesNowAndLater) {
  CServerRun server;
  auto first = ConnectLater(server.Port(), "https://app.example");
  const std::vector<CQuestion> asked = CQuestions::Get().WaitFor(1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].m_sOrigin, "https://app.example");
  EXPECT_EQ(asked[0].m_nSeconds, 60);
  // While the question is open: the site's second page waits for the same question, /health
  // says so, and other pages and programs go on.
  auto second = ConnectLater(server.Port(), "HTTPS://App.Example/");
  EXPECT_EQ(OriginOnHealth(server.Port(), "https://app.example"), "pending");
  CWsClient program;
  EXPECT_TRUE(program.Connect(server.Port()));
  EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);

  EXPECT_EQ(ws_answer_origin(asked[0].m_nId, WS_ORIGIN_ALLOW), 0);
  EXPECT_TRUE(first.get().m_bOpened);
  EXPECT_TRUE(second.get().m_bOpened);
  EXPECT_EQ(ws_answer_origin(asked[0].m_nId, WS_ORIGIN_BLOCK), -1);  // answered already
  EXPECT_NE(SettingsText().find("[Origins]\nALLOWED=https://app.example"), std::string::npos) << SettingsText();
  EXPECT_TRUE(ConnectNow(server.Port(), "https://app.example").m_bOpened);
  EXPECT_EQ(OriginOnHealth(server.Port(), "https://app.example"), "allowed");
  EXPECT_EQ(CQuestions::Get().All().size(), 1u);
  program.Close();
  server.Stop();
  // The next run reads the answer: no question.
  CServerRun again("[Origins]\nALLOWED=https://app.example\n");
  EXPECT_TRUE(ConnectNow(again.Port(), "https://app.example").m_bOpened);
  EXPECT_EQ(CQuestions::Get().All().size(), 1u);
}

TEST_F(VantorOriginsTest, BlockRefusesTheSiteAndIsStored) {
  CServerRun server("[Origins]\nALLOWED = https://kept.example\n");
  const CLogMark log;
  auto page = ConnectLater(server.Port(), "https://evil.example");
  const std::vector<CQuestion> asked = CQuestions::Get().WaitFor(1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(ws_answer_origin(asked[0].m_nId, WS_ORIGIN_BLOCK), 0);
  const CResult refused = page.get();
  EXPECT_FALSE(refused.m_bOpened);
  EXPECT_EQ(refused.m_nStatus, 403);
  EXPECT_TRUE(Eventually([&] { return log.Contains("Origin \"https://evil.example\" is not allowed: the user blocked it"); }));
  // Stored beside what the file held; refused from now on without a question.
  const std::string settings = SettingsText();
  EXPECT_NE(settings.find("ALLOWED = https://kept.example"), std::string::npos) << settings;
  EXPECT_NE(settings.find("BLOCKED=https://evil.example"), std::string::npos) << settings;
  EXPECT_EQ(ConnectNow(server.Port(), "https://evil.example").m_nStatus, 403);
  EXPECT_EQ(OriginOnHealth(server.Port(), "https://evil.example"), "blocked");
  EXPECT_EQ(CQuestions::Get().All().size(), 1u);
}

TEST_F(VantorOriginsTest, TwoSitesAtOnceGetTwoQuestions) {
  CServerRun server;
  auto a = ConnectLater(server.Port(), "https://a.example");
  auto b = ConnectLater(server.Port(), "https://b.example:8443");
  const std::vector<CQuestion> asked = CQuestions::Get().WaitFor(2);
  ASSERT_EQ(asked.size(), 2u);
  for (const CQuestion& q : asked)
    EXPECT_EQ(ws_answer_origin(q.m_nId, q.m_sOrigin == "https://a.example" ? WS_ORIGIN_ALLOW : WS_ORIGIN_BLOCK), 0);
  EXPECT_TRUE(a.get().m_bOpened);
  EXPECT_EQ(b.get().m_nStatus, 403);
}

// The handshake waits a bounded time; the question it waited for stays open until the service
// answers it (a late Allow still counts), and one closed unanswered is not asked again at once.
TEST_F(VantorOriginsTest, AHandshakeWaitsABoundedTimeAndAnUnansweredSiteIsNotAskedAgainAtOnce) {
  CServerRun server("[Origins]\nASK_SECONDS = 1\n");
  const CLogMark log;
  const CResult timedOut = ConnectNow(server.Port(), "https://slow.example");
  EXPECT_EQ(timedOut.m_nStatus, 403);
  EXPECT_TRUE(Eventually([&] { return log.Contains("Origin \"https://slow.example\" is not allowed: the user has not answered"); }));
  std::vector<CQuestion> asked = CQuestions::Get().WaitFor(1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].m_nSeconds, 1);
  EXPECT_EQ(OriginOnHealth(server.Port(), "https://slow.example"), "pending");
  EXPECT_EQ(ws_answer_origin(asked[0].m_nId, WS_ORIGIN_ALLOW), 0);
  EXPECT_TRUE(ConnectNow(server.Port(), "https://slow.example").m_bOpened);

  auto other = ConnectLater(server.Port(), "https://away.example");
  asked = CQuestions::Get().WaitFor(2);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(ws_answer_origin(asked[1].m_nId, WS_ORIGIN_UNANSWERED), 0);
  EXPECT_EQ(other.get().m_nStatus, 403);
  EXPECT_EQ(ConnectNow(server.Port(), "https://away.example").m_nStatus, 403);
  EXPECT_EQ(OriginOnHealth(server.Port(), "https://away.example"), "pending");
  EXPECT_EQ(CQuestions::Get().All().size(), 2u);
  EXPECT_EQ(SettingsText().find("away.example"), std::string::npos);
}

TEST_F(VantorOriginsTest, WithoutADesktopTheSiteIsRefusedAndLogged) {
  CQuestions::Get().Reset(WS_ORIGIN_NO_DESKTOP);
  CServerRun server;
  const CLogMark log;
  EXPECT_EQ(ConnectNow(server.Port(), "https://app.example").m_nStatus, 403);
  EXPECT_TRUE(Eventually([&] {
    return log.Contains("no desktop to ask the user about pages of https://app.example on; refused") &&
           log.Contains("Origin \"https://app.example\" is not allowed: there is no desktop to ask the user on");
  }));
  EXPECT_EQ(OriginOnHealth(server.Port(), "https://app.example"), "unknown");
  EXPECT_EQ(SettingsText().find("app.example"), std::string::npos);
}

// A site that names itself anew for every frame cannot keep the desktop full of questions:
// eight new ones a minute at most, four open at once.
TEST_F(VantorOriginsTest, QuestionsAreBoundedInNumber) {
  CQuestions::Get().Reset(WS_ORIGIN_UNANSWERED);
  {
    CServerRun server;
    const CLogMark log;
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(ConnectNow(server.Port(), "https://f" + std::to_string(i) + ".evil.example").m_nStatus, 403) << i;
    EXPECT_EQ(CQuestions::Get().All().size(), 8u);
    EXPECT_TRUE(Eventually([&] {
      return log.Contains("Origin \"https://f8.evil.example\" is not allowed: too many questions or handshakes wait");
    }));
  }
  CQuestions::Get().Reset();
  CServerRun quiet;
  std::vector<std::future<CResult>> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(ConnectLater(quiet.Port(), "https://w" + std::to_string(i) + ".example"));
  const std::vector<CQuestion> open = CQuestions::Get().WaitFor(4);
  EXPECT_EQ(ConnectNow(quiet.Port(), "https://fifth.example").m_nStatus, 403);
  for (const CQuestion& q : open) ws_answer_origin(q.m_nId, WS_ORIGIN_BLOCK);
  for (auto& page : waiting) EXPECT_EQ(page.get().m_nStatus, 403);
  EXPECT_EQ(CQuestions::Get().All().size(), 4u);
}

// "null" is every sandboxed frame of every site and every file page: an answer could not tell
// them apart, so nobody is asked about it; nor about what is no origin at all.
TEST_F(VantorOriginsTest, WhatNoUserCouldBeAskedAboutIsRefusedWithoutAQuestion) {
  CServerRun server;
  for (const char* origin : {"null", "https://app.example/path", "https://user@app.example", "https://a b.example",
                             "app.example", "https://app.example:99999999"}) {
    EXPECT_EQ(ConnectNow(server.Port(), origin).m_nStatus, 403) << origin;
    EXPECT_EQ(OriginOnHealth(server.Port(), origin), "refused") << origin;
  }
  EXPECT_TRUE(CQuestions::Get().All().empty());
}

}  // namespace
}  // namespace vantor_test
