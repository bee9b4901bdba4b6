// CLive::ProcessExtInputCmd: routing of the sub-commands to the robot pen manager and the
// Pendo binding. This program's folder holds no Pendo library.
#include <gtest/gtest.h>

#include "FakeRobotSdk.h"
#include "Fakes.h"
#include "core/Live.h"
#include "core/MessageCodes.h"
#include "platform/ExePath.h"

namespace {

using Lines = std::vector<std::string>;

// These tests drive the global g_Live, whose pen manager and byte order live on from one test to
// the next. SetUp and TearDown therefore bring both back to a known state.
class ExtInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheFakeSdk().Reset();
    fakes::Reset();
    g_Live.m_nByteOrder = 0;
  }
  // Closes the manager also when a test leaves it initialised, so that the next Init starts anew.
  void TearDown() override { g_Live.m_VexaPen.Uninit(); }

  // The first payload byte is the sub-command. The vector is taken by value and so outlives the
  // call, which gets just a pointer and a length.
  void Send(std::vector<uint8_t> payload) {
    g_Live.ProcessExtInputCmd({WS_CMD_EXT_INPUT, 0, {payload.data(), static_cast<uint32_t>(payload.size())}, 7, nullptr});
  }
  static std::vector<std::string> LogTexts() {
    Lines out;
    for (const auto& l : fakes::Logs()) out.push_back(l.text);
    return out;
  }
};

TEST_F(ExtInputTest, NoPayloadOnlyLogs) {
  g_Live.ProcessExtInputCmd({WS_CMD_EXT_INPUT, 0, {}, 7, nullptr});
  EXPECT_EQ(LogTexts(), (Lines{"CLive::ProcessExtInputCmd,param is null"}));
  EXPECT_TRUE(fakes::Sent().empty());
  EXPECT_TRUE(TheFakeSdk().Calls().empty());
}

TEST_F(ExtInputTest, UnusedSubCommandsOnlyLogTheEntry) {
  // The codes are a sample from the gaps between the used sub-commands, up to the largest byte
  // value.
  for (uint8_t sub : {3, 5, 9, 13, 29, 30, 200, 255}) {
    SCOPED_TRACE(int(sub));
    fakes::Reset();
    Send({sub});
    EXPECT_EQ(LogTexts(), (Lines{"CLive::ProcessExtInputCmd," + std::to_string(sub)}));
    EXPECT_TRUE(fakes::Sent().empty());
    EXPECT_TRUE(TheFakeSdk().Calls().empty());
  }
}

TEST_F(ExtInputTest, RotateIgnoresTheBytesAfterTheSubCommand) {
  Send({2, 2, 2, 2});
  // The expected angle is asked from the manager itself, so the test does not depend on the
  // rotation it starts with.
  EXPECT_EQ(TheFakeSdk().Calls(), (Lines{"SetRotation " + std::to_string(g_Live.m_VexaPen.Rotation())}));
  EXPECT_EQ(LogTexts(), (Lines{"CLive::ProcessExtInputCmd,2"}));
}

TEST_F(ExtInputTest, InitTwiceReportsTheStateTwiceAndUninitCloses) {
  Send({0});
  Send({0});
  auto sent = fakes::Sent();
  ASSERT_EQ(sent.size(), 2u);
  // Ten bytes in all, as the fifth byte says: an eight-byte header, then kind 3 and state 4.
  const std::vector<uint8_t> status4 = {0x77, 0, 0, 0, 10, 0, 0, 0, 3, 4};
  EXPECT_EQ(sent[0].bytes, status4);
  EXPECT_EQ(sent[1].bytes, status4);
  // Drops the calls made by the two inits, so that the list compared below holds only what uninit
  // does.
  TheFakeSdk().ClearCalls();
  Send({1});
  EXPECT_EQ(TheFakeSdk().Calls(), (Lines{"Close"}));
  EXPECT_FALSE(g_Live.m_VexaPen.IsInitialized());
}

TEST_F(ExtInputTest, PendoWithoutLibrary) {
  // Disconnect and real-time mode before any connect: nothing at all.
  Send({11});
  Send({12});
  EXPECT_EQ(LogTexts(), (Lines{"CLive::ProcessExtInputCmd,11", "CLive::ProcessExtInputCmd,12"}));
  EXPECT_TRUE(fakes::Sent().empty());

  // Connect: one error line and result -1; the next connect tries again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Emptied for each attempt, so the second pass proves that a failed load is tried and reported
    // again.
    fakes::Reset();
    Send({10});
    const std::string path = platform::ExecutableDir() + "DigitNoteUSBController.dll";
    EXPECT_TRUE(fakes::Logged("error load dll " + path, 0));
    auto sent = fakes::Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The result -1 follows sub-command 10 as four bytes of 0xFF, which makes 13 bytes with the
    // header.
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x77, 0, 0, 0, 13, 0, 0, 0, 10, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(fakes::Logged("CPendoPenUSB: send result 10, -1 ", 2));
  }
  fakes::Reset();
  // A failed connect leaves nothing loaded, so a disconnect afterwards still sends no result.
  Send({11});
  EXPECT_TRUE(fakes::Sent().empty());
}

}  // namespace
