// The thread queue of Linux, which stands in for the system's own thread queues of Windows
// (ThreadMessagesWinTest.cpp): posts from other threads in order, the quit message among
// them, and a post to a thread without a queue refused.
#include "platform/ThreadMessages.h"

#include <gtest/gtest.h>

#include <thread>

#include "ThreadMessageCases.h"

namespace {

using threadmessages::kMessage;

TEST(ThreadMessagesLinux, PostsFromOtherThreadsComeInOrderAndTheQuitMessageAmongThem) {
  ASSERT_NE(platform::CurrentThreadId(), 0u);
  threadmessages::ExpectPostsInOrderThenTheQuitMessage([](uint32_t) {});
  EXPECT_FALSE(platform::TakeMessage());
}

TEST(ThreadMessagesLinux, APostToAThreadWithoutQueueFails) {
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
