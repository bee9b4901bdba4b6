#include "StandInSdk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace robotpen {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kPenDown = 0x11;
constexpr uint8_t kPenUp = 0x10;

uint16_t Coordinate(double v) {
  return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
}
}  // namespace

CStandInSdk::CStandInSdk(std::unique_ptr<CScenario> scenario, const std::string& folder)
    : m_pScenario(std::move(scenario)) {
  if (!m_pScenario) return;
  m_nDeviceCount = m_pScenario->m_nDeviceCount;
  if (!m_pScenario->m_sTraceFile.empty()) m_pTrace = std::fopen((folder + m_pScenario->m_sTraceFile).c_str(), "w");
  m_hPlayer = std::thread([this] { PlayerLoop(); });
}

CStandInSdk::~CStandInSdk() { Shutdown(); }

void CStandInSdk::Shutdown() {
  {
    std::lock_guard lock(m_Mutex);
    m_bStop = true;
    ++m_nGeneration;
    m_Pending.clear();
  }
  m_Cv.notify_all();
  if (m_hPlayer.joinable() && m_hPlayer.get_id() != std::this_thread::get_id()) m_hPlayer.join();
  std::lock_guard lock(m_Mutex);
  if (m_pTrace) {
    std::fclose(m_pTrace);
    m_pTrace = nullptr;
  }
}

void CStandInSdk::Trace(const std::string& line) {
  if (!m_pTrace) return;
  std::fputs(line.c_str(), m_pTrace);
  std::fputc('\n', m_pTrace);
  std::fflush(m_pTrace);
}

void CStandInSdk::Start(const std::string& trigger) {
  if (!m_pScenario || !m_bOpen) return;
  auto script = m_pScenario->m_Scripts.find(trigger);
  if (script == m_pScenario->m_Scripts.end()) return;
  m_Pending.push_back(&script->second);
  m_Cv.notify_all();
}

int32_t CStandInSdk::RegisterCallback(int32_t deviceType, RobotEventCallback callback, void* context) {
  std::lock_guard lock(m_Mutex);
  Trace("RegisterCallback " + std::to_string(deviceType));
  m_pCallback = callback;
  m_pContext = context;
  return 0;
}

int32_t CStandInSdk::Open() {
  std::lock_guard lock(m_Mutex);
  Trace("Open");
  if (!m_pScenario || m_nDeviceCount == 0) return -1;
  if (m_pScenario->m_nOpenResult != 0) return m_pScenario->m_nOpenResult;
  m_bOpen = true;
  Start("open");
  return 0;
}

int32_t CStandInSdk::Close() {
  std::unique_lock lock(m_Mutex);
  Trace("Close");
  m_bOpen = false;
  ++m_nGeneration;
  m_Pending.clear();
  m_Cv.notify_all();
  // No event reaches the service after Close returns (unless Close runs in a callback).
  if (m_hPlayer.get_id() != std::this_thread::get_id()) m_Cv.wait(lock, [this] { return !m_bEmitting; });
  if (m_pTrace) std::fflush(m_pTrace);
  return 0;
}

int32_t CStandInSdk::SendCommand(int32_t command) {
  std::lock_guard lock(m_Mutex);
  Trace("SendCommand " + std::to_string(command));
  Start("command " + std::to_string(command));
  return 0;
}

int32_t CStandInSdk::GetDeviceCount() {
  std::lock_guard lock(m_Mutex);
  return m_nDeviceCount;
}

int32_t CStandInSdk::GetDeviceTypeInfo(int32_t index, RobotTypeInfo* info) {
  std::lock_guard lock(m_Mutex);
  if (!m_pScenario || !info || index < 0 || index >= m_nDeviceCount ||
      static_cast<size_t>(index) >= m_pScenario->m_Devices.size())
    return 0;
  info->deviceType = m_pScenario->m_Devices[static_cast<size_t>(index)].m_nType;
  return 1;
}

int32_t CStandInSdk::GetDeviceInfo(int32_t index, RobotDeviceRecord* record) {
  std::lock_guard lock(m_Mutex);
  if (!m_pScenario || !record || index < 0 || index >= m_nDeviceCount ||
      static_cast<size_t>(index) >= m_pScenario->m_Devices.size())
    return 0;
  const CDevice& d = m_pScenario->m_Devices[static_cast<size_t>(index)];
  if (d.m_bRefused) return 0;
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->firstText, d.m_sFirstText.data(), std::min(d.m_sFirstText.size(), sizeof record->firstText - 1));
  std::memcpy(record->name, d.m_sName.data(), std::min(d.m_sName.size(), sizeof record->name - 1));
  record->firstNumber = d.m_nFirstNumber;
  record->secondNumber = d.m_nSecondNumber;
  return 1;
}

int32_t CStandInSdk::ConnectSlave(uint32_t slaveId) {
  std::lock_guard lock(m_Mutex);
  Trace("ConnectSlave " + std::to_string(slaveId));
  if (m_pScenario && m_pScenario->m_Scripts.count("connect " + std::to_string(slaveId)))
    Start("connect " + std::to_string(slaveId));
  else
    Start("connect");
  return 0;
}

int32_t CStandInSdk::GetWidth() {
  std::lock_guard lock(m_Mutex);
  Trace("GetWidth");
  return m_pScenario ? m_pScenario->m_nWidth : 0;
}

int32_t CStandInSdk::GetHeight() {
  std::lock_guard lock(m_Mutex);
  Trace("GetHeight");
  return m_pScenario ? m_pScenario->m_nHeight : 0;
}

int32_t CStandInSdk::SetRotation(int32_t degrees) {
  std::lock_guard lock(m_Mutex);
  Trace("SetRotation " + std::to_string(degrees));
  return 0;
}

// ---- the player thread ----

void CStandInSdk::PlayerLoop() {
  for (;;) {
    const Script* script;
    CRun run{};
    {
      std::unique_lock lock(m_Mutex);
      m_Cv.wait(lock, [this] { return m_bStop || !m_Pending.empty(); });
      if (m_bStop) return;
      script = m_Pending.front();
      m_Pending.pop_front();
      run.m_nGeneration = m_nGeneration;
    }
    run.m_stStyle = m_pScenario->m_stStyle;
    run.m_NextPoint = Clock::now();
    Play(*script, run);
    std::lock_guard lock(m_Mutex);
    if (m_pTrace) std::fflush(m_pTrace);
  }
}

bool CStandInSdk::Play(const Script& script, CRun& run) {
  for (const CStep& step : script)
    if (!Step(step, run)) return false;
  return true;
}

bool CStandInSdk::SleepUntil(Clock::time_point t, const CRun& run) {
  std::unique_lock lock(m_Mutex);
  m_Cv.wait_until(lock, t, [&] { return m_bStop || m_nGeneration != run.m_nGeneration; });
  return !m_bStop && m_nGeneration == run.m_nGeneration;
}

bool CStandInSdk::Emit(const RobotEvent& event, CRun& run, bool isPoint) {
  RobotEventCallback callback;
  void* context;
  {
    std::lock_guard lock(m_Mutex);
    if (m_bStop || m_nGeneration != run.m_nGeneration) return false;
    callback = m_pCallback;
    context = m_pContext;
    m_bEmitting = true;
    if (isPoint && m_pScenario->m_bTracePoints && m_pTrace) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
      std::fprintf(m_pTrace, "point %lld\n", static_cast<long long>(ns));
    }
  }
  if (callback) callback(&event, 0, context);
  {
    std::lock_guard lock(m_Mutex);
    m_bEmitting = false;
  }
  m_Cv.notify_all();
  return true;
}

bool CStandInSdk::EmitPoint(uint16_t x, uint16_t y, bool down, CRun& run) {
  // Points keep the rate on a fixed schedule, so a slow callback does not slow the rate.
  if (run.m_NextPoint > Clock::now() && !SleepUntil(run.m_NextPoint, run)) return false;
  run.m_NextPoint += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / run.m_stStyle.m_dRate));
  run.m_nLastX = x;
  run.m_nLastY = y;
  RobotEvent e{};
  e.code = static_cast<uint8_t>(run.m_stStyle.m_nForm);
  e.payload[0] = down ? kPenDown : kPenUp;
  e.payload[2] = static_cast<uint8_t>(x);
  e.payload[3] = static_cast<uint8_t>(x >> 8);
  e.payload[4] = static_cast<uint8_t>(y);
  e.payload[5] = static_cast<uint8_t>(y >> 8);
  if (run.m_stStyle.m_nForm == 24) {
    const uint16_t p = down ? run.m_stStyle.m_nPressure : 0;
    e.payload[6] = static_cast<uint8_t>(p);
    e.payload[7] = static_cast<uint8_t>(p >> 8);
  }
  return Emit(e, run, true);
}

bool CStandInSdk::Step(const CStep& s, CRun& run) {
  const auto& a = s.m_Args;
  switch (s.m_nKind) {
    case CStep::kDelay: {
      const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double, std::milli>(a[0]));
      if (!SleepUntil(until, run)) return false;
      run.m_NextPoint = Clock::now();
      return true;
    }
    case CStep::kEvent:
      return Emit(s.m_stEvent, run, false);
    case CStep::kPoint: {
      if (run.m_NextPoint > Clock::now() && !SleepUntil(run.m_NextPoint, run)) return false;
      run.m_NextPoint += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / run.m_stStyle.m_dRate));
      return Emit(s.m_stEvent, run, true);
    }
    case CStep::kCount: {
      std::lock_guard lock(m_Mutex);
      m_nDeviceCount = static_cast<int32_t>(a[0]);
      return true;
    }
    case CStep::kRate:
      run.m_stStyle.m_dRate = a[0];
      run.m_NextPoint = Clock::now();
      return true;
    case CStep::kForm:
      run.m_stStyle.m_nForm = static_cast<int>(a[0]);
      return true;
    case CStep::kPressure:
      run.m_stStyle.m_nPressure = static_cast<uint16_t>(a[0]);
      return true;
    case CStep::kLine:
    case CStep::kArc:
    case CStep::kSpiral: {
      const long n = std::lround(a.back());
      for (long i = 0; i < n; ++i) {
        const double t = n == 1 ? 1.0 : static_cast<double>(i) / static_cast<double>(n - 1);
        double x, y;
        if (s.m_nKind == CStep::kLine) {
          x = a[0] + (a[2] - a[0]) * t;
          y = a[1] + (a[3] - a[1]) * t;
        } else if (s.m_nKind == CStep::kArc) {  // cx cy r from to n
          const double angle = (a[3] + (a[4] - a[3]) * t) * kPi / 180.0;
          x = a[0] + a[2] * std::cos(angle);
          y = a[1] + a[2] * std::sin(angle);
        } else {  // cx cy r0 r1 turns n
          const double r = a[2] + (a[3] - a[2]) * t;
          const double angle = 2.0 * kPi * a[4] * t;
          x = a[0] + r * std::cos(angle);
          y = a[1] + r * std::sin(angle);
        }
        if (!EmitPoint(Coordinate(x), Coordinate(y), true, run)) return false;
      }
      return true;
    }
    case CStep::kUp:
      return EmitPoint(run.m_nLastX, run.m_nLastY, false, run);
    case CStep::kLoop:
      for (long i = 0; s.m_nRepeat < 0 || i < s.m_nRepeat; ++i) {
        if (!Play(s.m_Body, run)) return false;
        // An empty endless loop must still give way to Close.
        if (s.m_Body.empty() && !SleepUntil(Clock::now() + std::chrono::milliseconds(100), run)) return false;
      }
      return true;
  }
  return true;
}

}  // namespace robotpen
