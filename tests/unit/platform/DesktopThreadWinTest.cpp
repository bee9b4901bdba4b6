// The desktop thread on Windows: one thread with a message loop runs every job, in order,
// also while a job of its own runs a modal loop (as the save dialog does).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "platform/DesktopThread.h"

namespace {

TEST(DesktopThreadWin, JobsRunInOrderOnOneThreadOfItsOwn) {
  auto done = std::make_shared<std::promise<std::vector<DWORD>>>();
  auto seen = std::make_shared<std::vector<DWORD>>();
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(platform::RunOnDesktopThread([seen, i] { seen->push_back(::GetCurrentThreadId() * 100 + i); }));
  ASSERT_TRUE(platform::RunOnDesktopThread([seen, done] { done->set_value(*seen); }));
  const std::vector<DWORD> order = done->get_future().get();
  ASSERT_EQ(order.size(), 20u);
  const DWORD thread = order[0] / 100;
  EXPECT_NE(thread, ::GetCurrentThreadId());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], thread * 100 + i);
}

TEST(DesktopThreadWin, AJobQueuedDuringAModalLoopStillRuns) {
  auto inner = std::make_shared<std::promise<void>>();
  auto outer = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(platform::RunOnDesktopThread([inner, outer] {
    // A modal loop of the kind a dialog runs: it dispatches what reaches this thread until
    // its own work is done. The job queued from inside it must run meanwhile.
    auto ran = std::make_shared<bool>(false);
    if (!platform::RunOnDesktopThread([ran] { *ran = true; })) {
      outer->set_value();  // the inner job was refused: it never runs
      return;
    }
    MSG msg;
    while (!*ran && ::GetMessageA(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    if (*ran) inner->set_value();
    outer->set_value();
  }));
  auto innerDone = inner->get_future();
  outer->get_future().get();
  EXPECT_EQ(innerDone.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
