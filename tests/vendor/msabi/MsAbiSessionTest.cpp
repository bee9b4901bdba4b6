// The service's robot pen manager against a robot pen SDK built as the vendor builds theirs
// (MsAbiSdk.cpp: clang in Microsoft's ABI, no runtime). This program is built by MinGW as the
// service is, and reaches the SDK as the service does: RobotUsbWrapper.dll in its own folder,
// linked at start, GetInstance() before every operation, the operations by table position.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Fakes.h"
#include "MsAbiControls.h"
#include "RecordingSink.h"
#include "pen/VexaPen.h"

namespace {

using Lines = std::vector<std::string>;

std::string SdkTrace() {
  std::string trace(static_cast<size_t>(MsAbiTrace(nullptr, 0)) + 1, '\0');
  trace.resize(static_cast<size_t>(MsAbiTrace(trace.data(), static_cast<int32_t>(trace.size()))));
  return trace;
}

TEST(MsAbiSdk, APenSessionRunsThroughTheVendorsAbi) {
  fakes::Reset();
  RecordingSink sink;
  CVexaPen pen;
  pen.SetSink(&sink);

  // Init asks the SDK for its devices and opens the dongle; the records it fills arrive whole.
  ASSERT_EQ(pen.Init(), 0);
  EXPECT_EQ(sink.Calls(), (Lines{"status 4"}));
  EXPECT_TRUE(fakes::Logged("CVexaPen::GetDevices, device info 0: usb:msabi,MSABI Dongle,1155,22352,Dongle", 2));
  EXPECT_TRUE(fakes::Logged("CVexaPen::OpenDevice, device opened: MSABI Dongle", 2));

  // From here the SDK's own thread drives the session through the callback: standby, the
  // scan the manager answers it with, the pen found and connected, its points.
  MsAbiPlay();
  const Lines calls = sink.WaitForLine(0, "point 0 1020 2040");
  EXPECT_EQ(calls, (Lines{"status 4", "status 5", "status 6", "status 7", "status 8", "resolution 20000 9000",
                          "point 5 1000 2000", "point 6 1010 2020", "point 7 1020 2040", "point 0 1020 2040"}));
  EXPECT_TRUE(fakes::Logged("CVexaPen::OpenDongle, connect slave: MSABI Pen", 2));
  EXPECT_EQ(pen.CurrentDongleState(), DONGLE_CONNECTED);

  pen.Rotate();
  pen.Uninit();

  // Every operation reached its own position with its arguments, and no placeholder was hit.
  EXPECT_EQ(SdkTrace(),
            "RegisterCallback 9\nGetDeviceCount\nGetDeviceCount\nGetDeviceInfo 0\nGetDeviceTypeInfo 0\n"
            "RegisterCallback 10\nOpen\nSendCommand 8\nSendCommand 10\nConnectSlave 1\nGetWidth\nGetHeight\n"
            "SetRotation 90\nClose\n");

  // Nine events, each delivered on the SDK's thread, with the context registered, by a
  // callback that left the SDK's stack as it found it.
  MsAbiReport report{};
  MsAbiGetReport(&report);
  EXPECT_EQ(report.callbacks, 9);
  EXPECT_EQ(report.balanced, 9);
  EXPECT_EQ(report.onPlayerThread, 9);
  EXPECT_EQ(report.foreignContext, 0);
  EXPECT_NE(report.playerThread, 0u);
  EXPECT_NE(report.playerThread, GetCurrentThreadId());
}

}  // namespace
