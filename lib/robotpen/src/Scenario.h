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

struct CDevice {
  int32_t m_nType = 0;
  std::string m_sName;
  std::string m_sFirstText;
  uint16_t m_nFirstNumber = 0;
  uint16_t m_nSecondNumber = 0;
  bool m_bRefused = false;  // GetDeviceInfo answers false
};

// Settings of the point generator; every script starts from the scenario's defaults.
struct CPointStyle {
  double m_dRate = 100;      // points per second
  int m_nForm = 24;          // 24: pen point, 35: dongle point
  uint16_t m_nPressure = 1;  // pressure of form-24 points while the pen is down
};

struct CStep {
  enum Kind { kDelay, kEvent, kPoint, kCount, kRate, kForm, kPressure, kLine, kArc, kSpiral, kUp, kLoop };
  Kind m_nKind = kDelay;
  RobotEvent m_stEvent{};      // kEvent, kPoint (a ready point event)
  std::vector<double> m_Args;  // numbers of the step
  long m_nRepeat = -1;         // kLoop: times, -1 = forever
  std::vector<CStep> m_Body;   // kLoop
};

using Script = std::vector<CStep>;

struct CScenario {
  std::vector<CDevice> m_Devices;
  int32_t m_nDeviceCount = -1;  // -1: the number of devices
  int32_t m_nWidth = 14335;
  int32_t m_nHeight = 8191;
  int32_t m_nOpenResult = 0;
  std::string m_sTraceFile;     // a plain file name beside the library, or empty
  bool m_bTracePoints = false;  // also trace every point with its time
  CPointStyle m_stStyle;
  // Scripts by trigger: "open", "command N" ("scan" is "command 10"), "connect", "connect N".
  std::map<std::string, Script> m_Scripts;
};

// Parses a scenario text. On an error, returns null and sets `error` to "LINE: message".
std::unique_ptr<CScenario> ParseScenario(const std::string& text, std::string& error);

}  // namespace robotpen
