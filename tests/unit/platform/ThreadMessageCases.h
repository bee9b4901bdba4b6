// What the thread queue tests of both systems (ThreadMessagesTest.cpp, ThreadMessagesWinTest.cpp)
// check alike.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ThreadMessages.h"

namespace threadmessages {

constexpr uint32_t kMessage = 0x0400 + 7;  // WM_USER + 7

// Four threads post 50 messages each to the calling thread, then the quit message is
// posted; `alsoPost` then posts more. Taken back, each poster's messages come in its order,
// 200 in all, then the quit message; what `alsoPost` posted is left queued.
template <class AlsoPost>
void ExpectPostsInOrderThenTheQuitMessage(AlsoPost alsoPost) {
  const uint32_t self = platform::CurrentThreadId();
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([self, t] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(platform::PostToThread(self, kMessage, static_cast<uintptr_t>(t), i));
    });
  for (auto& p : posters) p.join();
  ASSERT_TRUE(platform::PostToThread(self, platform::kQuitMessage, 0, 0));
  alsoPost(self);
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
}

}  // namespace threadmessages
