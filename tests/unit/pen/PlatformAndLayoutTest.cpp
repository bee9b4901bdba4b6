// The SDK object's table positions (Itanium ABI: a pointer to a virtual member holds
// 1 + its byte offset in the table) and the manual-reset event the manager waits on.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/Event.h"
#include "robotpen/RobotUsbWrapper.h"

namespace {

// Gives the table position of a virtual member. With eight-byte pointers the third entry lies at
// offset 16, so the member pointer holds 17, and (17 - 1) / 8 is 2.
template <typename M>
size_t Position(M member) {
  struct Raw {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof(M) == sizeof(Raw));
  // Copies the bytes, because a member pointer cannot be cast to an integer. The assertion above
  // ensures that both have the same size.
  std::memcpy(&raw, &member, sizeof raw);
  return (raw.ptr - 1) / sizeof(void*);
}

// Calls on the SDK object go through these positions, so inserting, removing or moving a virtual
// function in the interface would make a call land on another entry.
TEST(RobotSdkLayout, OperationsSitAtTheirPositions) {
  EXPECT_EQ(Position(&IRobotUsbWrapper::Unused0), 0u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::RegisterCallback), 1u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::Open), 2u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::Close), 3u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::SendCommand), 5u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::GetDeviceCount), 8u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::GetDeviceTypeInfo), 10u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::GetDeviceInfo), 11u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::ConnectSlave), 13u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::GetWidth), 19u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::GetHeight), 20u);
  EXPECT_EQ(Position(&IRobotUsbWrapper::SetRotation), 21u);
}

// Waiting does not use up the signal: the second wait succeeds as well, and only Reset ends it.
TEST(Event, ManualResetStaysSignalledUntilReset) {
  platform::Event e;
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(1));
}

// The result is the position in the list. With both events set, data at position 0 wins over stop.
TEST(Event, WaitAnyPrefersTheFirstSignalledEvent) {
  platform::Event data, stop;
  EXPECT_EQ(platform::Event::WaitAny({&data, &stop}, 1), platform::Event::kTimeout);
  stop.Set();
  EXPECT_EQ(platform::Event::WaitAny({&data, &stop}, 0), 1);
  data.Set();
  EXPECT_EQ(platform::Event::WaitAny({&data, &stop}, 0), 0);
}

TEST(Event, WaitAnyWakesOnASetFromAnotherThread) {
  platform::Event data, stop;
  for (int i = 0; i < 200; ++i) {
    // Clears the signal of the previous round, which would otherwise end the wait before the new
    // thread has set anything. The join at the end of the round keeps a late Set from crossing
    // this reset.
    data.Reset();
    std::thread setter([&] { data.Set(); });
    EXPECT_EQ(platform::Event::WaitAny({&data, &stop}), 0);
    setter.join();
  }
}

}  // namespace
