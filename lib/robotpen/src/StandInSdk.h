// The stand-in robot pen SDK: answers the service's calls from a scenario and plays the
// scenario's scripts on a thread of its own, delivering every event through the
// registered callback, as the vendor's SDK does with a real device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Scenario.h"

namespace robotpen {

class CStandInSdk final : public IRobotUsbWrapper {
 public:
  // `scenario` null: no devices, nothing to play. `folder` ends in '/'.
  CStandInSdk(std::unique_ptr<Scenario> scenario, const std::string& folder);
  ~CStandInSdk();

  // Stops playing and ends the thread (at process exit).
  void Shutdown();

  int32_t RegisterCallback(int32_t deviceType, RobotEventCallback callback, void* context) override;
  int32_t Open() override;
  int32_t Close() override;
  int32_t SendCommand(int32_t command) override;
  int32_t GetDeviceCount() override;
  int32_t GetDeviceTypeInfo(int32_t index, RobotTypeInfo* info) override;
  int32_t GetDeviceInfo(int32_t index, RobotDeviceRecord* record) override;
  int32_t ConnectSlave(uint32_t slaveId) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  int32_t SetRotation(int32_t degrees) override;

 private:
  using Clock = std::chrono::steady_clock;

  // One run of a script, with the generator's state.
  struct Run {
    uint64_t generation;
    PointStyle style;
    Clock::time_point nextPoint;
    uint16_t lastX = 0, lastY = 0;
  };

  // Appends a line to the trace, with m_Mutex held; `flush`: at once. Before the file would
  // pass the scenario's limit one last line says so and tracing stops.
  void Trace(const std::string& line, bool flush = true);
  void Start(const std::string& trigger);   // with m_Mutex held
  void PlayerLoop();
  bool Play(const Script& script, Run& run);
  bool Step(const robotpen::Step& step, Run& run);
  bool EmitPoint(uint16_t x, uint16_t y, bool down, Run& run);
  bool Emit(const RobotEvent& event, Run& run, bool isPoint);
  bool SleepUntil(Clock::time_point t, const Run& run);

  const std::unique_ptr<Scenario> m_pScenario;
  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  RobotEventCallback m_pCallback = nullptr;
  void* m_pContext = nullptr;
  bool m_bOpen = false;
  int32_t m_nDeviceCount = 0;
  uint64_t m_nGeneration = 0;      // Close and Shutdown cancel the scripts of older ones
  std::deque<const Script*> m_Pending;
  bool m_bEmitting = false;        // a callback is running on the player thread
  bool m_bStop = false;
  std::thread m_hPlayer;
  std::FILE* m_pTrace = nullptr;
  long m_nTraceBytes = 0;  // written to m_pTrace
};

}  // namespace robotpen
