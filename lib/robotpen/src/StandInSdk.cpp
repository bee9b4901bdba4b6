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

StandInSdk::StandInSdk(std::unique_ptr<Scenario> scenario, const std::string& folder)
    : m_scenario(std::move(scenario)) {
  if (!m_scenario) return;
  m_deviceCount = m_scenario->deviceCount;
  if (!m_scenario->traceFile.empty()) m_trace = std::fopen((folder + m_scenario->traceFile).c_str(), "w");
  m_player = std::thread([this] { PlayerLoop(); });
}

StandInSdk::~StandInSdk() { Shutdown(); }

void StandInSdk::Shutdown() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    ++m_generation;
    m_pending.clear();
  }
  m_cv.notify_all();
  if (m_player.joinable() && m_player.get_id() != std::this_thread::get_id()) m_player.join();
  std::lock_guard lock(m_mutex);
  if (m_trace) {
    std::fclose(m_trace);
    m_trace = nullptr;
  }
}

void StandInSdk::Trace(const std::string& line) {
  if (!m_trace) return;
  std::fputs(line.c_str(), m_trace);
  std::fputc('\n', m_trace);
  std::fflush(m_trace);
}

void StandInSdk::Start(const std::string& trigger) {
  if (!m_scenario || !m_open) return;
  auto script = m_scenario->scripts.find(trigger);
  if (script == m_scenario->scripts.end()) return;
  m_pending.push_back(&script->second);
  m_cv.notify_all();
}

int32_t StandInSdk::RegisterCallback(int32_t deviceType, RobotEventCallback callback, void* context) {
  std::lock_guard lock(m_mutex);
  Trace("RegisterCallback " + std::to_string(deviceType));
  m_callback = callback;
  m_context = context;
  return 0;
}

int32_t StandInSdk::Open() {
  std::lock_guard lock(m_mutex);
  Trace("Open");
  if (!m_scenario || m_deviceCount == 0) return -1;
  if (m_scenario->openResult != 0) return m_scenario->openResult;
  m_open = true;
  Start("open");
  return 0;
}

int32_t StandInSdk::Close() {
  std::unique_lock lock(m_mutex);
  Trace("Close");
  m_open = false;
  ++m_generation;
  m_pending.clear();
  m_cv.notify_all();
  // No event reaches the service after Close returns (unless Close runs in a callback).
  if (m_player.get_id() != std::this_thread::get_id()) m_cv.wait(lock, [this] { return !m_emitting; });
  if (m_trace) std::fflush(m_trace);
  return 0;
}

int32_t StandInSdk::SendCommand(int32_t command) {
  std::lock_guard lock(m_mutex);
  Trace("SendCommand " + std::to_string(command));
  Start("command " + std::to_string(command));
  return 0;
}

int32_t StandInSdk::GetDeviceCount() {
  std::lock_guard lock(m_mutex);
  return m_deviceCount;
}

int32_t StandInSdk::GetDeviceTypeInfo(int32_t index, RobotTypeInfo* info) {
  std::lock_guard lock(m_mutex);
  if (!m_scenario || !info || index < 0 || index >= m_deviceCount ||
      static_cast<size_t>(index) >= m_scenario->devices.size())
    return 0;
  info->deviceType = m_scenario->devices[static_cast<size_t>(index)].type;
  return 1;
}

int32_t StandInSdk::GetDeviceInfo(int32_t index, RobotDeviceRecord* record) {
  std::lock_guard lock(m_mutex);
  if (!m_scenario || !record || index < 0 || index >= m_deviceCount ||
      static_cast<size_t>(index) >= m_scenario->devices.size())
    return 0;
  const Device& d = m_scenario->devices[static_cast<size_t>(index)];
  if (d.refused) return 0;
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->firstText, d.firstText.data(), std::min(d.firstText.size(), sizeof record->firstText - 1));
  std::memcpy(record->name, d.name.data(), std::min(d.name.size(), sizeof record->name - 1));
  record->firstNumber = d.firstNumber;
  record->secondNumber = d.secondNumber;
  return 1;
}

int32_t StandInSdk::ConnectSlave(uint32_t slaveId) {
  std::lock_guard lock(m_mutex);
  Trace("ConnectSlave " + std::to_string(slaveId));
  if (m_scenario && m_scenario->scripts.count("connect " + std::to_string(slaveId)))
    Start("connect " + std::to_string(slaveId));
  else
    Start("connect");
  return 0;
}

int32_t StandInSdk::GetWidth() {
  std::lock_guard lock(m_mutex);
  Trace("GetWidth");
  return m_scenario ? m_scenario->width : 0;
}

int32_t StandInSdk::GetHeight() {
  std::lock_guard lock(m_mutex);
  Trace("GetHeight");
  return m_scenario ? m_scenario->height : 0;
}

int32_t StandInSdk::SetRotation(int32_t degrees) {
  std::lock_guard lock(m_mutex);
  Trace("SetRotation " + std::to_string(degrees));
  return 0;
}

// ---- the player thread ----

void StandInSdk::PlayerLoop() {
  for (;;) {
    const Script* script;
    Run run{};
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return m_stop || !m_pending.empty(); });
      if (m_stop) return;
      script = m_pending.front();
      m_pending.pop_front();
      run.generation = m_generation;
    }
    run.style = m_scenario->style;
    run.nextPoint = Clock::now();
    Play(*script, run);
    std::lock_guard lock(m_mutex);
    if (m_trace) std::fflush(m_trace);
  }
}

bool StandInSdk::Play(const Script& script, Run& run) {
  for (const robotpen::Step& step : script)
    if (!Step(step, run)) return false;
  return true;
}

bool StandInSdk::SleepUntil(Clock::time_point t, const Run& run) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_until(lock, t, [&] { return m_stop || m_generation != run.generation; });
  return !m_stop && m_generation == run.generation;
}

bool StandInSdk::Emit(const RobotEvent& event, Run& run, bool isPoint) {
  RobotEventCallback callback;
  void* context;
  {
    std::lock_guard lock(m_mutex);
    if (m_stop || m_generation != run.generation) return false;
    callback = m_callback;
    context = m_context;
    m_emitting = true;
    if (isPoint && m_scenario->tracePoints && m_trace) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
      std::fprintf(m_trace, "point %lld\n", static_cast<long long>(ns));
    }
  }
  if (callback) callback(&event, 0, context);
  {
    std::lock_guard lock(m_mutex);
    m_emitting = false;
  }
  m_cv.notify_all();
  return true;
}

bool StandInSdk::EmitPoint(uint16_t x, uint16_t y, bool down, Run& run) {
  // Points keep the rate on a fixed schedule, so a slow callback does not slow the rate.
  if (run.nextPoint > Clock::now() && !SleepUntil(run.nextPoint, run)) return false;
  run.nextPoint += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / run.style.rate));
  run.lastX = x;
  run.lastY = y;
  RobotEvent e{};
  e.code = static_cast<uint8_t>(run.style.form);
  e.payload[0] = down ? kPenDown : kPenUp;
  e.payload[2] = static_cast<uint8_t>(x);
  e.payload[3] = static_cast<uint8_t>(x >> 8);
  e.payload[4] = static_cast<uint8_t>(y);
  e.payload[5] = static_cast<uint8_t>(y >> 8);
  if (run.style.form == 24) {
    const uint16_t p = down ? run.style.pressure : 0;
    e.payload[6] = static_cast<uint8_t>(p);
    e.payload[7] = static_cast<uint8_t>(p >> 8);
  }
  return Emit(e, run, true);
}

bool StandInSdk::Step(const robotpen::Step& s, Run& run) {
  const auto& a = s.args;
  switch (s.kind) {
    case Step::kDelay: {
      const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double, std::milli>(a[0]));
      if (!SleepUntil(until, run)) return false;
      run.nextPoint = Clock::now();
      return true;
    }
    case Step::kEvent:
      return Emit(s.event, run, false);
    case Step::kPoint: {
      if (run.nextPoint > Clock::now() && !SleepUntil(run.nextPoint, run)) return false;
      run.nextPoint += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / run.style.rate));
      return Emit(s.event, run, true);
    }
    case Step::kCount: {
      std::lock_guard lock(m_mutex);
      m_deviceCount = static_cast<int32_t>(a[0]);
      return true;
    }
    case Step::kRate:
      run.style.rate = a[0];
      run.nextPoint = Clock::now();
      return true;
    case Step::kForm:
      run.style.form = static_cast<int>(a[0]);
      return true;
    case Step::kPressure:
      run.style.pressure = static_cast<uint16_t>(a[0]);
      return true;
    case Step::kLine:
    case Step::kArc:
    case Step::kSpiral: {
      const long n = std::lround(a.back());
      for (long i = 0; i < n; ++i) {
        const double t = n == 1 ? 1.0 : static_cast<double>(i) / static_cast<double>(n - 1);
        double x, y;
        if (s.kind == Step::kLine) {
          x = a[0] + (a[2] - a[0]) * t;
          y = a[1] + (a[3] - a[1]) * t;
        } else if (s.kind == Step::kArc) {  // cx cy r from to n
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
    case Step::kUp:
      return EmitPoint(run.lastX, run.lastY, false, run);
    case Step::kLoop:
      for (long i = 0; s.repeat < 0 || i < s.repeat; ++i) {
        if (!Play(s.body, run)) return false;
        // An empty endless loop must still give way to Close.
        if (s.body.empty() && !SleepUntil(Clock::now() + std::chrono::milliseconds(100), run)) return false;
      }
      return true;
  }
  return true;
}

}  // namespace robotpen
