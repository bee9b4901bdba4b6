// The two event handlers as tables: events in, then the manager's state, its reports to
// the sink and its calls on the SDK.
#include <gtest/gtest.h>

#include "FakeRobotSdk.h"
#include "Fakes.h"
#include "RecordingSink.h"
#include "pen/VexaPen.h"

namespace {

using Lines = std::vector<std::string>;

// Each row is a whole session of a new manager: its events are handled in order, and the other
// fields describe the result after the last one.
struct HandlerCase {
  const char* name;
  std::vector<RobotEvent> events;
  // Compared as a complete list, so an additional, missing or reordered report fails the row. The
  // same holds for sdkCalls.
  Lines reports;      // sink, in order
  Lines sdkCalls;     // SDK, in order
  // A new manager starts in state 4, so a row that expects 4 says that its events did not move the
  // state.
  int32_t state;      // dongle state afterwards
  size_t slaves;      // slave list length afterwards
  Lines logs;         // level-2 lines that must appear
};

// An accepted link event with value n moves the state to n + 5 and reports it: LinkEvent(3) gives
// state 8 and "status 8". Standby also clears the slave list and starts a scan. A scan result adds
// its pen and, while the state is still 4, connects the first pen of the list, so Pen5 arriving
// second causes another "ConnectSlave 3". For dongle points the pressure is derived from the
// status: 0x10 gives 0, the other statuses here give 1.
std::vector<HandlerCase> DongleCases() {
  return {
      {"standby starts a scan", {LinkEvent(0)}, {"status 5"}, {"SendCommand 10"}, 5, 0,
       {"BLE_STANDBY", "CVexaPen::StartDongleScan, start dongle scan"}},
      {"scanning", {LinkEvent(1)}, {"status 6"}, {}, 6, 0, {"BLE_SCANNING"}},
      {"connecting", {LinkEvent(2)}, {"status 7"}, {}, 7, 0, {"BLE_CONNECTING"}},
      {"connected", {LinkEvent(3)}, {"status 8"}, {}, 8, 0,
       {"BLE_CONNECTED, device resolution:14335 ,8191"}},
      {"disconnecting", {LinkEvent(4)}, {"status 9"}, {}, 9, 0, {}},
      {"reconnecting", {LinkEvent(5)}, {"status 10"}, {}, 10, 0, {}},
      {"link byte 3 not 1", {LinkEvent(3, 0)}, {}, {}, 4, 0, {}},
      {"link 6", {LinkEvent(6)}, {}, {}, 4, 0, {}},
      {"two scan results connect the first pen twice",
       {ScanResultEvent(3, "Pen3"), ScanResultEvent(5, "Pen5")}, {},
       {"ConnectSlave 3", "ConnectSlave 3"}, 4, 2, {"CVexaPen::OpenDongle, connect slave: Pen3"}},
      {"a scan result while connected only adds the pen",
       {LinkEvent(3), ScanResultEvent(3, "Pen3")}, {"status 8"}, {}, 8, 1,
       {"BLE_CONNECTED, device resolution:14335 ,8191"}},
      {"standby empties the slave list",
       {ScanResultEvent(3, "Pen3"), LinkEvent(0)}, {"status 5"}, {"ConnectSlave 3", "SendCommand 10"}, 5, 0, {}},
      {"a full 19-byte pen name", {ScanResultEvent(1, "ABCDEFGHIJKLMNOPQRS")}, {}, {"ConnectSlave 1"}, 4, 1,
       {"CVexaPen::OpenDongle, connect slave: ABCDEFGHIJKLMNOPQRS"}},
      {"first pen point reads the resolution once",
       {PenPointEvent(0x11, 100, 200, 300), PenPointEvent(0x11, 101, 201, 301)},
       {"resolution 14335 8191", "point 300 100 200", "point 301 101 201"}, {"GetWidth", "GetHeight"}, 4, 0, {}},
      {"dongle point pen up", {DonglePointEvent(0x10, 4000, 5000)}, {"point 0 4000 5000"}, {}, 4, 0, {}},
      {"dongle point pen down", {DonglePointEvent(0x11, 65535, 1)}, {"point 1 65535 1"}, {}, 4, 0, {}},
      {"dongle point other status", {DonglePointEvent(0x00, 7, 8)}, {"point 1 7 8"}, {}, 4, 0, {}},
      {"device change is only logged", {MakeEvent(20)}, {}, {}, 4, 0, {"ROBOT_DEVICE_CHANGE:20"}},
      {"device changed with the same count", {MakeEvent(21)}, {}, {"GetDeviceCount"}, 4, 0,
       {"ROBOT_DEVICE_CHANGED:21"}},
      {"slave status is logged", {MakeEvent(41, {7})}, {}, {}, 4, 0, {"ROBOT_SLAVE_STATUS, 7"}},
      {"device request is ignored", {MakeEvent(50)}, {}, {}, 4, 0, {}},
      {"unknown codes are ignored", {MakeEvent(0), MakeEvent(99), MakeEvent(255)}, {}, {}, 4, 0, {}},
  };
}

// Where the two handlers differ: this one passes pen points on without first asking for the
// resolution, answers event 50 with command 18, and ignores link, scan, dongle point and slave
// status events, which the dongle handler acts on or logs.
std::vector<HandlerCase> DeviceCases() {
  return {
      {"points never read the resolution",
       {PenPointEvent(0x11, 100, 200, 300), PenPointEvent(0x10, 1, 2, 0)},
       {"point 300 100 200", "point 0 1 2"}, {}, 4, 0, {}},
      {"device request is answered with command 18", {MakeEvent(50)}, {}, {"SendCommand 18"}, 4, 0, {}},
      {"dongle events are ignored",
       {LinkEvent(0), ScanResultEvent(1, "P"), DonglePointEvent(0x11, 1, 1), MakeEvent(41, {1})}, {}, {}, 4, 0, {}},
      {"device change is only logged", {MakeEvent(20)}, {}, {}, 4, 0, {"ROBOT_DEVICE_CHANGE:20"}},
      {"device changed with the same count", {MakeEvent(21)}, {}, {"GetDeviceCount"}, 4, 0,
       {"ROBOT_DEVICE_CHANGED:21"}},
  };
}

void RunCase(const HandlerCase& c, bool dongle) {
  SCOPED_TRACE(c.name);
  // The fake SDK and the log outlive a row, so both are emptied before the manager is created.
  // Otherwise calls from the previous row would show up in this one.
  TheFakeSdk().Reset();
  fakes::Reset();
  RecordingSink sink;
  CVexaPen pen;
  // The sink has to be set before the first event, since the comparison below expects the reports
  // from the very first one.
  pen.SetSink(&sink);
  for (const RobotEvent& e : c.events) {
    if (dongle)
      pen.HandleDongleEvent(e);
    else
      pen.HandleDeviceEvent(e);
  }
  EXPECT_EQ(sink.Calls(), c.reports);
  EXPECT_EQ(TheFakeSdk().Calls(), c.sdkCalls);
  EXPECT_EQ(pen.CurrentDongleState(), c.state);
  EXPECT_EQ(pen.Slaves().size(), c.slaves);
  for (const auto& line : c.logs) EXPECT_TRUE(fakes::Logged(line, 2)) << line;
  // Silence is demanded only of rows that name neither a log line nor an SDK call, such as
  // "disconnecting". A row with SDK calls but no named lines may log, and this goes unchecked.
  if (c.logs.empty() && c.sdkCalls.empty()) {
    EXPECT_TRUE(fakes::Logs().empty());
  }
}

TEST(DongleHandler, Table) {
  for (const auto& c : DongleCases()) RunCase(c, true);
}

TEST(DeviceHandler, Table) {
  for (const auto& c : DeviceCases()) RunCase(c, false);
}

// The first dongle pen point reads the resolution and reports it. Neither Init, a new connection
// nor Uninit makes the manager read it again, so "resolution" appears once among the reports.
TEST(DongleHandler, ResolutionIsReadOnceForTheManagersLife) {
  TheFakeSdk().Reset();
  TheFakeSdk().SetResolution(70000, 100);
  RecordingSink sink;
  CVexaPen pen;
  pen.SetSink(&sink);
  pen.HandleDongleEvent(PenPointEvent(0x11, 1, 1, 1));
  // A different size from here on would reveal a second read, either as another report or as a
  // width of 5.
  TheFakeSdk().SetResolution(5, 5);
  pen.Init();
  pen.HandleDongleEvent(LinkEvent(3));
  pen.Uninit();
  pen.HandleDongleEvent(PenPointEvent(0x11, 2, 2, 2));
  // The manager keeps the full 70000, although this value does not fit in 16 bits.
  EXPECT_EQ(pen.PenWidth(), 70000);
  EXPECT_EQ(sink.Calls(), (Lines{"resolution 70000 100", "point 1 1 1", "status 4", "status 8", "point 2 2 2"}));
}

}  // namespace
