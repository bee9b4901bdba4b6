// The scenario a stand-in SDK plays: its devices, what its operations answer, and the
// event scripts that its operations start (see SCENARIO.md).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "robotpen/RobotUsbWrapper.h"

namespace robotpen {

struct Device {
  int32_t type = 0;
  std::string name;
  std::string firstText;
  uint16_t firstNumber = 0;
  uint16_t secondNumber = 0;
  bool refused = false;  // GetDeviceInfo answers false
};

// Settings of the point generator; every script starts from the scenario's defaults.
struct PointStyle {
  double rate = 100;      // points per second
  int form = 24;          // 24: pen point, 35: dongle point
  uint16_t pressure = 1;  // pressure of form-24 points while the pen is down
};

struct Step {
  enum Kind { kDelay, kEvent, kPoint, kCount, kRate, kForm, kPressure, kLine, kArc, kSpiral, kUp, kLoop };
  Kind kind = kDelay;
  RobotEvent event{};        // kEvent, kPoint (a ready point event)
  std::vector<double> args;  // numbers of the step
  long repeat = -1;          // kLoop: times, -1 = forever
  std::vector<Step> body;    // kLoop
};

using Script = std::vector<Step>;

// Bounds on what a scenario may ask for, so that no scenario makes the SDK fill the disk or
// spin: points per second (a real pen sends a few hundred) and bytes of the trace file.
constexpr double kMaxRate = 100'000;
constexpr long kMaxTraceBytes = 64L << 20;

struct Scenario {
  std::vector<Device> devices;
  int32_t deviceCount = -1;  // -1: the number of devices
  int32_t width = 14335;
  int32_t height = 8191;
  int32_t openResult = 0;
  std::string traceFile;     // a plain file name beside the library, or empty
  bool tracePoints = false;  // also trace every point with its time
  long traceLimit = kMaxTraceBytes;  // tracing stops before the file would pass this
  PointStyle style;
  // Scripts by trigger: "open", "command N" ("scan" is "command 10"), "connect", "connect N".
  std::map<std::string, Script> scripts;
};

// Parses a scenario text. On an error, returns null and sets `error` to "LINE: message".
std::unique_ptr<Scenario> ParseScenario(const std::string& text, std::string& error);

}  // namespace robotpen
