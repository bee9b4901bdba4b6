// The SDK object's table positions (Itanium ABI: a pointer to a virtual member holds
// 1 + its byte offset in the table).
#include <gtest/gtest.h>

#include <cstring>

#include "robotpen/RobotUsbWrapper.h"

namespace {

// Copies the member pointer's two words out and turns the first into a table index. With 8-byte
// pointers, Open holds 1 + 16 = 17, and (17 - 1) / 8 gives 2.
template <typename M>
size_t Position(M member) {
  struct Raw {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof(M) == sizeof(Raw));
  std::memcpy(&raw, &member, sizeof raw);
  return (raw.ptr - 1) / sizeof(void*);
}

// Virtual calls go by position, so a member added, removed or moved in the interface shifts those
// after it. Positions not listed, such as 4, are still held in number by the later ones.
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

}  // namespace
