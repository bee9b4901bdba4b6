// The thread queue of Linux, which stands in for the system's own thread queues of Windows
// (ThreadMessagesWinTest.cpp): posts from other threads in order, the quit message among
// them, and a post to a thread without a queue refused.
#include "platform/ThreadMessages.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kMessage = 0x0400 + 7;

TEST(ThreadMessages, PostsFromOtherThreadsComeInOrderAndTheQuitMessageAmongThem) {
  const uint32_t self = platform::CurrentThreadId();
  ASSERT_NE(self, 0u);
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([self, t] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(platform::PostToThread(self, kMessage, static_cast<uintptr_t>(t), i));
    });
  for (auto& p : posters) p.join();
  ASSERT_TRUE(platform::PostToThread(self, platform::kQuitMessage, 0, 0));
  std::vector<intptr_t> last(4, -1);
  std::optional<platform::ThreadMessage> m;
  int count = 0;
  while ((m = platform::TakeMessage()) && m->message == kMessage) {
    ASSERT_LT(m->wParam, 4u);
    EXPECT_EQ(m->lParam, last[m->wParam] + 1);  // each poster's messages in its order
    last[m->wParam] = m->lParam;
    ++count;
  }
  EXPECT_EQ(count, 200);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, 18u);  // Windows' WM_QUIT, which other programs post
  EXPECT_FALSE(platform::TakeMessage());
}

TEST(ThreadMessages, APostToAThreadWithoutQueueFails) {
  const platform::Result<> posted = platform::PostToThread(0, kMessage, 0, 0);  // no thread's id is 0
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.Why().kind, platform::Error::Kind::NotFound);
  // A thread that released its queue takes no more posts.
  uint32_t released = 0;
  std::thread([&released] {
    released = platform::CurrentThreadId();
    platform::ReleaseThreadQueue();
  }).join();
  EXPECT_FALSE(platform::PostToThread(released, kMessage, 0, 0));
}

}  // namespace
