// The main thread's queue on Windows: the system's own thread messages.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "ThreadMessageCases.h"
#include "platform/ThreadMessages.h"

namespace {

using platform::ThreadMessage;
using threadmessages::kMessage;

TEST(ThreadMessagesWin, TheIdIsTheSystemsAndItsQueueTakesPostsAtOnce) {
  std::atomic<uint32_t> id{0};
  std::atomic<bool> posted{false};
  std::thread owner([&] {
    id = platform::CurrentThreadId();
    // A thread that has only taken its id already has a queue: the post below succeeds
    // before this thread ever looks at its messages.
    while (!posted) ::Sleep(1);
    const std::optional<ThreadMessage> m = platform::TakeMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, kMessage);
    EXPECT_EQ(m->wParam, 1u);
    EXPECT_EQ(m->lParam, -2);
  });
  while (id == 0) ::Sleep(1);
  EXPECT_TRUE(platform::PostToThread(id, kMessage, 1, -2));
  posted = true;
  owner.join();
  EXPECT_EQ(platform::CurrentThreadId(), ::GetCurrentThreadId());
}

TEST(ThreadMessagesWin, MessagesComeInOrderFromOtherThreadsAndQuitPasses) {
  // Another program asks with the system's own call and number.
  threadmessages::ExpectPostsInOrderThenTheQuitMessage(
      [](uint32_t self) { ASSERT_TRUE(::PostThreadMessageA(self, WM_QUIT, 0, 0)); });
  const std::optional<ThreadMessage> m = platform::TakeMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, platform::kQuitMessage);
  EXPECT_FALSE(platform::TakeMessage());
}

TEST(ThreadMessagesWin, PostingToAThreadWithoutQueueFails) {
  std::atomic<DWORD> bare{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    bare = ::GetCurrentThreadId();  // the system's id, without touching the queue
    while (!done) ::Sleep(1);
  });
  while (bare == 0) ::Sleep(1);
  const platform::Result<> posted = platform::PostToThread(bare, kMessage, 0, 0);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.Why().kind, platform::Error::Kind::NotFound) << posted.Why().code;
  done = true;
  t.join();
}

TEST(ThreadMessagesWin, ReleaseDropsWhatIsQueued) {
  const uint32_t self = platform::CurrentThreadId();
  ASSERT_TRUE(platform::PostToThread(self, kMessage, 0, 0));
  platform::ReleaseThreadQueue();
  EXPECT_FALSE(platform::TakeMessage());
}

}  // namespace
