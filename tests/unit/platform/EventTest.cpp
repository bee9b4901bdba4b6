// The manual-reset event the robot pen manager waits on.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Event.h"

namespace {

TEST(Event, ManualResetStaysSignalledUntilReset) {
  platform::CEvent e;
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(1));
}

// WaitAny answers with the position in the list, so data at 0 wins over stop at 1 when both are
// set, and kTimeout comes back when neither is.
TEST(Event, WaitAnyPrefersTheFirstSignalledEvent) {
  platform::CEvent data, stop;
  EXPECT_EQ(platform::CEvent::WaitAny({&data, &stop}, 1), platform::CEvent::kTimeout);
  stop.Set();
  EXPECT_EQ(platform::CEvent::WaitAny({&data, &stop}, 0), 1);
  data.Set();
  EXPECT_EQ(platform::CEvent::WaitAny({&data, &stop}, 0), 0);
}

TEST(Event, WaitAnyWakesOnASetFromAnotherThread) {
  platform::CEvent data, stop;
  for (int i = 0; i < 200; ++i) {
    data.Reset();
    // data is reset before the thread exists, so only this round's Set can end the wait.
    std::thread setter([&] { data.Set(); });
    EXPECT_EQ(platform::CEvent::WaitAny({&data, &stop}), 0);
    setter.join();
  }
}

}  // namespace
