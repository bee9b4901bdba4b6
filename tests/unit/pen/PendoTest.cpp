// The Pendo binding against our test library, which sits in this program's folder as the
// vendor's library sits in the service folder.
#include <gtest/gtest.h>

#include "Fakes.h"
#include "core/Live.h"
#include "core/MessageCodes.h"
#include "platform/ExePath.h"
#include "platform/ModuleLoader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The library's test controls, through the same loaded copy the binding uses.
struct Controls {
  // Returns how often the library's function of that name has been called.
  int (*calls)(const char*);
  // Sets what the named function returns from then on. The value stays until it is set again,
  // which is why TearDown puts the results back to 0.
  void (*setResult)(const char*, int32_t);
  // Makes the library deliver one real-time point, given as x, y and pressure.
  void (*point)(int32_t, int32_t, int32_t);
  void (*upload)(int32_t, int32_t, int32_t);
};

// The library remains loaded across tests, and with it its counters and preset results. Tests
// therefore compare counts with a value taken at their start, and each test begins with Connect to
// get its controls.
class PendoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::Reset();
    g_Live.m_nByteOrder = 0;
  }
  void TearDown() override {
    // The controls are empty until Connect has found the exports, so a test that failed before
    // that has nothing to restore.
    if (c.setResult) {
      for (const char* name : {"connectDevice", "switchToRealTimeMode", "disconnectDevice"})
        c.setResult(name, 0);
    }
    g_Live.m_nByteOrder = 0;
  }

  void Sub(uint8_t sub) { g_Live.ProcessExtInputCmd({WS_CMD_EXT_INPUT, 0, {&sub, 1}, 1, nullptr}); }

  // Connects once so that the library is loaded, then opens its controls.
  void Connect() {
    Sub(10);
    const platform::Result<platform::ModuleHandle> loaded =
        platform::LoadModule(platform::ExecutableDir() + "DigitNoteUSBController.dll");
    ASSERT_TRUE(loaded) << loaded.Why().text;
    const platform::ModuleHandle module = *loaded;
    c.calls = reinterpret_cast<int (*)(const char*)>(platform::FindExport(module, "pendo_test_calls"));
    c.setResult = reinterpret_cast<void (*)(const char*, int32_t)>(platform::FindExport(module, "pendo_test_set_result"));
    c.point = reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(platform::FindExport(module, "pendo_test_point"));
    c.upload = reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(platform::FindExport(module, "pendo_test_upload"));
    ASSERT_TRUE(c.calls && c.setResult && c.point && c.upload);
    // Discards the messages and log lines of this first connect, leaving only what the test itself
    // causes.
    fakes::Reset();
  }

  // Without any message this gives an empty vector, so a comparison fails normally instead of
  // reading the end of an empty list.
  static Bytes Last() {
    auto sent = fakes::Sent();
    return sent.empty() ? Bytes{} : sent.back().bytes;
  }

  Controls c{};
};

// The callbacks are registered only when the library is first loaded, so each setter count stays
// exactly 1 however many connects have run. Connecting and switching to real-time mode happen on
// every request, hence the comparison with the earlier counts.
TEST_F(PendoTest, TwoConnectsLoadOnceAndConnectTwice) {
  Connect();
  const int connects = c.calls("connectDevice");
  const int realTime = c.calls("switchToRealTimeMode");
  Sub(10);
  for (const char* setter : {"SetCallBackForRealTimePenDatas", "SetCallBackForUploadFilePenData",
                             "SetCallBackForUploadFileStatus", "SetCallBackForConnectDeviceSuccess"})
    EXPECT_EQ(c.calls(setter), 1) << setter;
  EXPECT_EQ(c.calls("connectDevice"), connects + 1);
  EXPECT_EQ(c.calls("switchToRealTimeMode"), realTime + 1);
  EXPECT_EQ(Last(), (Bytes{0x77, 0, 0, 0, 13, 0, 0, 0, 10, 0, 0, 0, 0}));
  EXPECT_TRUE(fakes::Logged("CPendoPenUSB: send result 10, 0 ", 2));
}

// When connecting fails, its own result is sent and the mode switch is skipped. With byte order 1
// the result 5 is written as 00 00 00 05, and the third header byte carries the flag.
TEST_F(PendoTest, FailedConnectSkipsRealTimeMode) {
  Connect();
  c.setResult("connectDevice", 5);
  const int realTime = c.calls("switchToRealTimeMode");
  g_Live.m_nByteOrder = 1;
  Sub(10);
  EXPECT_EQ(c.calls("switchToRealTimeMode"), realTime);
  EXPECT_EQ(Last(), (Bytes{0x77, 0, 1, 0, 13, 0, 0, 0, 10, 0, 0, 0, 5}));
}

// A successful connect hands over to the mode switch, whose result is the one sent: -3 is FD FF FF
// FF with the low byte first.
TEST_F(PendoTest, ConnectReportsTheRealTimeModeResult) {
  Connect();
  c.setResult("switchToRealTimeMode", -3);
  Sub(10);
  EXPECT_EQ(Last(), (Bytes{0x77, 0, 0, 0, 13, 0, 0, 0, 10, 0xFD, 0xFF, 0xFF, 0xFF}));
}

TEST_F(PendoTest, DisconnectAndRealTimeModeOnceLoaded) {
  Connect();
  c.setResult("disconnectDevice", 7);
  c.setResult("switchToRealTimeMode", 2);
  Sub(11);
  EXPECT_EQ(Last(), (Bytes{0x77, 0, 0, 0, 13, 0, 0, 0, 11, 7, 0, 0, 0}));
  EXPECT_TRUE(fakes::Logged("CPendoPenUSB: send result 11, 7 ", 2));
  Sub(12);
  EXPECT_EQ(Last(), (Bytes{0x77, 0, 0, 0, 13, 0, 0, 0, 12, 2, 0, 0, 0}));
  fakes::Reset();
  // Once the library is loaded, the sub-commands after 12 still send nothing.
  for (uint8_t sub = 13; sub <= 29; ++sub) Sub(sub);
  EXPECT_TRUE(fakes::Sent().empty());
}

// Pressure comes first in the message although the library passes it last. 300 is 0x012C, 1000 is
// 0x03E8 and 2000 is 0x07D0, so byte order 0 gives 2C 01 E8 03 D0 07. With order 1 each pair is
// swapped, while the length 0x0F keeps its low byte first.
TEST_F(PendoTest, RealTimePointByteForByte) {
  Connect();
  c.point(1000, 2000, 300);
  EXPECT_EQ(Last(), (Bytes{0x77, 0, 0, 0, 0x0F, 0, 0, 0, 0x0E, 0x2C, 0x01, 0xE8, 0x03, 0xD0, 0x07}));
  g_Live.m_nByteOrder = 1;
  c.point(1000, 2000, 300);
  EXPECT_EQ(Last(), (Bytes{0x77, 0, 1, 0, 0x0F, 0, 0, 0, 0x0E, 0x01, 0x2C, 0x03, 0xE8, 0x07, 0xD0}));
  EXPECT_TRUE(fakes::Logs().empty());
  EXPECT_TRUE(fakes::Sent().back().toAll);
}

// The one test call reaches two callbacks with the same three numbers, once read as a point and
// once as upload progress. Both end in the log, and no client gets a message.
TEST_F(PendoTest, UploadCallbacksOnlyLog) {
  Connect();
  c.upload(4, 50, 600);
  EXPECT_TRUE(fakes::Logged("x:4 y:50 pressure:600", 2));
  EXPECT_TRUE(fakes::Logged("speed:4 percentage:50 totalSize:600", 2));
  EXPECT_TRUE(fakes::Sent().empty());
}

}  // namespace
