// A run's life: ws_stop closes every page with a close frame after what was queued, from
// any thread and from inside the callback; a stop before the run; a port that cannot be served.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "TestClient.h"
#include "VantorFixture.h"
#include "vantor/vantor.h"

namespace vantor_test {
namespace {

TEST_F(VantorTest, StopClosesEveryPageWithACloseFrameAndRunReturns) {
  CServerRun server;
  CPage a, b;
  ConnectPage(a, server.Port(), 0);
  ConnectPage(b, server.Port(), 1);
  EXPECT_EQ(ws_stop(), 0);
  for (CPage* page : {&a, &b}) {
    const CReceived end = page->m_client.Receive();
    EXPECT_EQ(end.m_kind, CReceived::Kind::Closed) << end.m_sError;
    EXPECT_EQ(end.m_nCloseCode, 1001);  // going away
  }
  EXPECT_EQ(server.Stop(), 0);  // a second ws_stop while the run ends is harmless
  EXPECT_FALSE(CanConnect(server.Port()));
  // Sending and stopping again after the end are harmless.
  const Bytes m = Message(13, {});
  ws_send(m.data(), 8);
  ws_send2(m.data(), 8, a.m_nConn);
}

// A thread floods every page while the callback stops the server: from ws_stop on, sends
// are refused; what was queued before (the echo among the flood) reaches the page whole and
// in order, and then its close frame.
TEST_F(VantorTest, StopFromInsideTheCallbackAndSendsDuringStop) {
  std::atomic<int> sendAfterStop{0};
  CRecorder::Get().Reset([&](uint8_t* message, uint32_t conn) {
    if (message[0] == 40) {
      ws_send2(message, 8, conn);
      ws_stop();
      sendAfterStop = ws_send2(message, 8, conn);
    }
  });
  CServerRun server;
  std::atomic<bool> abandon{false};
  std::atomic<uint32_t> lastAccepted{0};
  std::atomic<uint32_t> lastReceived{0};
  std::atomic<bool> pageDone{false};
  std::promise<void> refusedPromise;
  std::future<void> refused = refusedPromise.get_future();
  std::thread sender([&] {
    // Numbered from 1, so that the page can tell whether one went missing. Until the page
    // has its first message the sends only trickle; then the flood keeps at most kLead
    // messages ahead of the page, so that what is queued at the stop is flushed within the
    // stop's time limit even on a slow, loaded machine (under Wine every write goes
    // through its server).
    constexpr uint32_t kLead = 2000;
    for (uint32_t n = 1; !abandon; ++n) {
      if (lastReceived == 0 && !pageDone) std::this_thread::sleep_for(1ms);
      while (lastReceived != 0 && n > lastReceived + kLead && !pageDone && !abandon) std::this_thread::yield();
      const Bytes m = Message(119, {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                    static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)});
      if (ws_send(m.data(), static_cast<uint32_t>(m.size())) != 0) break;
      lastAccepted = n;
    }
    refusedPromise.set_value();
  });
  struct CJoin {
    std::thread& m_thread;
    std::atomic<bool>& m_abandon;
    ~CJoin() {
      m_abandon = true;
      m_thread.join();
    }
  } join{sender, abandon};

  auto numberOf = [](const Bytes& m) {
    return m[8] | m[9] << 8 | m[10] << 16 | uint32_t{m[11]} << 24;
  };
  CWsClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  // The flood reaches the page first, then the page asks for the stop.
  CReceived got = client.Receive();
  ASSERT_EQ(got.m_kind, CReceived::Kind::Binary) << got.m_sError;
  uint32_t previous = numberOf(got.m_data);
  lastReceived = previous;
  ASSERT_TRUE(client.SendBinary(Message(40, {})));
  bool echoed = false;
  bool gap = false;
  while ((got = client.Receive()).m_kind == CReceived::Kind::Binary) {
    if (got.m_data[0] == 40) {
      echoed = true;
      continue;
    }
    const uint32_t n = numberOf(got.m_data);
    gap = gap || n != previous + 1;
    previous = n;
    lastReceived = n;
  }
  pageDone = true;  // the sender goes on until its sends are refused
  EXPECT_TRUE(echoed);
  EXPECT_EQ(got.m_kind, CReceived::Kind::Closed) << got.m_sError;
  EXPECT_EQ(got.m_nCloseCode, 1001);
  ASSERT_EQ(refused.wait_for(10s), std::future_status::ready) << "sends were still accepted after the stop";
  // Every send accepted after the page's first one arrived, up to the last accepted.
  EXPECT_FALSE(gap);
  EXPECT_EQ(previous, lastAccepted.load());
  EXPECT_NE(sendAfterStop.load(), 0);
  EXPECT_EQ(server.Stop(), 0);
  const Bytes m = Message(13, {});
  EXPECT_NE(ws_send(m.data(), 8), 0);  // until the next run
}

TEST_F(VantorTest, AStopBeforeTheRunMakesTheRunReturnAtOnce) {
  EXPECT_EQ(ws_stop(), 0);
  EXPECT_EQ(ws_stop(), 0);
  const uint16_t port = FreePort();
  EXPECT_EQ(ws_run(port, 0, &CRecorder::Callback), 0);
  // The remembered stop is used up: the next run serves.
  CServerRun server;
  EXPECT_TRUE(CanConnect(server.Port()));
}

TEST_F(VantorTest, RunFailsWhenThePlainPortCannotBeServed) {
  const uint16_t taken = FreePort();
  CPortBlocker blocker(taken);
  ASSERT_TRUE(blocker.Listening());
  struct CCase {
    std::string m_sConfig;
    int32_t m_nPort;
  };
  const CCase cases[] = {
      {"", taken},
      {"ADDRESS=not-an-address\n", FreePort()},
      {"", 0},
      {"", 70000},
  };
  for (const CCase& c : cases) {
    WriteConfig(c.m_sConfig);
    EXPECT_NE(ws_run(c.m_nPort, 0, &CRecorder::Callback), 0) << c.m_sConfig << c.m_nPort;
  }
}

}  // namespace
}  // namespace vantor_test
