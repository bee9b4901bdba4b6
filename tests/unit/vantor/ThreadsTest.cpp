// Threads: a blocked handler stops delivery only, never writes, pings or other pages; a page
// that does not read is closed at its send-queue cap while the others go on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "TestClient.h"
#include "VantorFixture.h"
#include "vantor/vantor.h"

namespace vantor_test {
namespace {

TEST_F(VantorTest, ABlockedHandlerHoldsUpDeliveryButNotOtherPages) {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;
  CRecorder::Get().Reset([&](uint8_t* message, uint32_t) {
    if (message[0] != 99) return;
    std::unique_lock held(lock);
    entered = true;
    changed.notify_all();
    changed.wait_for(held, 20s, [&] { return released; });
  });
  CServerRun server;
  CPage a, b;
  ConnectPage(a, server.Port(), 0);
  ConnectPage(b, server.Port(), 1);

  ASSERT_TRUE(a.m_client.SendBinary(Message(99, {})));
  {
    std::unique_lock held(lock);
    ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return entered; }));
  }
  // More than the inbound bound piles up behind the blocked handler.
  constexpr uint16_t kQueued = 200;
  for (uint16_t i = 0; i < kQueued; ++i) ASSERT_TRUE(a.m_client.SendBinary(Message(1000 + i, {})));

  // Meanwhile the other page is written to and answers pings.
  const Bytes note = Message(119, {3, 1});
  ASSERT_TRUE(b.m_client.Ping());
  // The pong comes in between the notes, whenever the server has read the ping.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!b.m_client.PongSeen() && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(ws_send2(note.data(), static_cast<uint32_t>(note.size()), b.m_nConn), 0);
    ASSERT_EQ(b.m_client.Receive().m_data, note);
  }
  EXPECT_TRUE(b.m_client.PongSeen());
  EXPECT_EQ(ws_send(note.data(), static_cast<uint32_t>(note.size())), 0);
  EXPECT_EQ(b.m_client.Receive().m_data, note);
  EXPECT_EQ(a.m_client.Receive().m_data, note);

  {
    std::lock_guard held(lock);
    released = true;
  }
  changed.notify_all();
  const auto delivered = CRecorder::Get().WaitFor(3 + kQueued);
  ASSERT_EQ(delivered.size(), 3u + kQueued);
  for (uint16_t i = 0; i < kQueued; ++i) ASSERT_EQ(CodeOf(delivered[3 + i].m_message), 1000 + i);
}

TEST_F(VantorTest, APageOverItsSendQueueCapIsClosedAndOthersGoOn) {
  constexpr uint32_t kCap = 1 << 20;
  CServerRun server("SEND_QUEUE_LIMIT=" + std::to_string(kCap) + "\n");
  CPage slow, fast;
  ConnectPage(slow, server.Port(), 0);
  ConnectPage(fast, server.Port(), 1);
  const CLogMark log;

  // Far more than the cap and the kernel's socket buffers together; the reading page
  // takes each message before the next one goes out.
  constexpr int kMessages = 700;
  Bytes big = Message(77, Bytes(64 * 1024, 0xab));
  for (int i = 0; i < kMessages; ++i) {
    big[8] = static_cast<uint8_t>(i);
    ASSERT_EQ(ws_send(big.data(), static_cast<uint32_t>(big.size())), 0);
    const CReceived got = fast.m_client.Receive();
    ASSERT_EQ(got.m_kind, CReceived::Kind::Binary) << i << " " << got.m_sError;
    ASSERT_EQ(got.m_data[8], static_cast<uint8_t>(i));
  }
  EXPECT_TRUE(log.Contains("conn=" + std::to_string(slow.m_nConn) + ": more than 1048576 bytes wait to be sent"));

  int received = 0;
  CReceived got;
  while ((got = slow.m_client.Receive()).m_kind == CReceived::Kind::Binary) ++received;
  EXPECT_EQ(got.m_kind, CReceived::Kind::Error);
  EXPECT_LT(received, kMessages);

  ASSERT_TRUE(fast.m_client.SendBinary(Message(13, {})));
  EXPECT_EQ(CRecorder::Get().WaitFor(3).size(), 3u);
}

}  // namespace
}  // namespace vantor_test
