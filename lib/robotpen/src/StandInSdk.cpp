/*
 * Plays a parsed scenario to the service as if a real pen were attached. The operations run on the
 * caller's threads, and some of them queue a script; a single player thread takes the scripts in
 * order, runs their steps and delivers events through the registered callback. m_Mutex guards the
 * shared state, and m_Cv wakes the player, its sleeps and a waiting Close. A generation number
 * cancels work: Close and Shutdown raise it, and a script that started under an older number ends
 * at its next sleep or event. Without a scenario there is no thread and Open fails.
 */
#include "StandInSdk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ThisLibrary.h"

namespace robotpen {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kPenDown = 0x11;
constexpr uint8_t kPenUp = 0x10;

// Rounds to the nearest integer and pins to the field's range: -3.2 becomes 0 and 70000 becomes
// 65535 rather than wrapping to 4464.
uint16_t Coordinate(double v) {
  return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
}
}  // namespace

CStandInSdk::CStandInSdk(std::unique_ptr<Scenario> scenario, const std::string& folder)
    : m_pScenario(std::move(scenario)) {
  if (!m_pScenario) return;
  m_nDeviceCount = m_pScenario->deviceCount;
  // Binary: the same bytes on every system (Windows' text mode would end lines with CR LF).
  if (!m_pScenario->traceFile.empty()) m_pTrace = OpenTraceFile(folder + m_pScenario->traceFile);
  // Started last, because the thread uses the scenario and the trace file set up above.
  m_hPlayer = std::thread([this] { PlayerLoop(); });
}

CStandInSdk::~CStandInSdk() { Shutdown(); }

// May be called again, as the destructor does after an explicit call: the thread is then no longer
// joinable and the trace already null.
void CStandInSdk::Shutdown() {
  {
    std::lock_guard lock(m_Mutex);
    m_bStop = true;
    ++m_nGeneration;
    m_Pending.clear();
  }
  m_Cv.notify_all();
  // The lock is released before this point, since the player needs it to see m_bStop and leave. A
  // call from inside a callback runs on the player thread, which cannot join itself.
  if (m_hPlayer.joinable() && m_hPlayer.get_id() != std::this_thread::get_id()) m_hPlayer.join();
  std::lock_guard lock(m_Mutex);
  if (m_pTrace) {
    std::fclose(m_pTrace);
    m_pTrace = nullptr;
  }
}

// The caller holds m_Mutex. Passing flush as false leaves the line in the stream's buffer;
// PlayerLoop flushes after each script, and Close does too.
void CStandInSdk::Trace(const std::string& line, bool flush) {
  if (!m_pTrace) return;
  const long size = static_cast<long>(line.size()) + 1;
  // The size includes the newline. With a limit of 100 and 95 bytes written, a line of 5
  // characters needs 6 and ends the trace; m_pTrace is then null, so later calls do nothing.
  if (size > m_pScenario->traceLimit - m_nTraceBytes) {
    std::fprintf(m_pTrace, "trace stopped: its limit of %ld bytes is reached\n", m_pScenario->traceLimit);
    std::fclose(m_pTrace);
    m_pTrace = nullptr;
    return;
  }
  m_nTraceBytes += size;
  std::fputs(line.c_str(), m_pTrace);
  std::fputc('\n', m_pTrace);
  if (flush) std::fflush(m_pTrace);
}

// The caller holds m_Mutex. A trigger without a script, or one that comes while the device is
// closed, is dropped silently.
void CStandInSdk::Start(const std::string& trigger) {
  if (!m_pScenario || !m_bOpen) return;
  auto script = m_pScenario->scripts.find(trigger);
  if (script == m_pScenario->scripts.end()) return;
  // Queues a pointer, not a copy: the scripts belong to m_pScenario and must not change once the
  // player runs.
  m_Pending.push_back(&script->second);
  m_Cv.notify_all();
}

int32_t CStandInSdk::RegisterCallback(int32_t deviceType, RobotEventCallback callback, void* context) {
  std::lock_guard lock(m_Mutex);
  Trace("RegisterCallback " + std::to_string(deviceType));
  // There is one callback for all device types, and a new registration replaces it. Callback and
  // context change under one lock, so Emit cannot pair an old one with a new one.
  m_pCallback = callback;
  m_pContext = context;
  return 0;
}

int32_t CStandInSdk::Open() {
  std::lock_guard lock(m_Mutex);
  Trace("Open");
  if (!m_pScenario || m_nDeviceCount == 0) return -1;
  if (m_pScenario->openResult != 0) return m_pScenario->openResult;
  // Must precede Start, which ignores triggers while m_bOpen is false.
  m_bOpen = true;
  Start("open");
  return 0;
}

int32_t CStandInSdk::Close() {
  std::unique_lock lock(m_Mutex);
  Trace("Close");
  m_bOpen = false;
  // Ends the running script but not the player. If a script was taken at generation 3, this makes
  // it 4 and the script's next check fails, while scripts queued after another Open run normally.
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
  // The answer is 0 whether or not the scenario has a script for the command.
  Start("command " + std::to_string(command));
  return 0;
}

int32_t CStandInSdk::GetDeviceCount() {
  std::lock_guard lock(m_Mutex);
  return m_nDeviceCount;
}

int32_t CStandInSdk::GetDeviceTypeInfo(int32_t index, RobotTypeInfo* info) {
  std::lock_guard lock(m_Mutex);
  // Two upper bounds are needed: the scenario may announce 3 devices and describe 1, and then
  // indexes 1 and 2 have no entry to read.
  if (!m_pScenario || !info || index < 0 || index >= m_nDeviceCount ||
      static_cast<size_t>(index) >= m_pScenario->devices.size())
    return 0;
  info->deviceType = m_pScenario->devices[static_cast<size_t>(index)].type;
  return 1;
}

int32_t CStandInSdk::GetDeviceInfo(int32_t index, RobotDeviceRecord* record) {
  std::lock_guard lock(m_Mutex);
  if (!m_pScenario || !record || index < 0 || index >= m_nDeviceCount ||
      static_cast<size_t>(index) >= m_pScenario->devices.size())
    return 0;
  const Device& d = m_pScenario->devices[static_cast<size_t>(index)];
  if (d.refused) return 0;
  // Clearing first supplies the terminating NULs, as at most 259 bytes of each text are copied. On
  // the failing paths above the record is left untouched.
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->firstText, d.firstText.data(), std::min(d.firstText.size(), sizeof record->firstText - 1));
  std::memcpy(record->name, d.name.data(), std::min(d.name.size(), sizeof record->name - 1));
  record->firstNumber = d.firstNumber;
  record->secondNumber = d.secondNumber;
  return 1;
}

int32_t CStandInSdk::ConnectSlave(uint32_t slaveId) {
  std::lock_guard lock(m_Mutex);
  Trace("ConnectSlave " + std::to_string(slaveId));
  // A script for this very id takes precedence; the plain "connect" script serves the remaining
  // ids.
  if (m_pScenario && m_pScenario->scripts.count("connect " + std::to_string(slaveId)))
    Start("connect " + std::to_string(slaveId));
  else
    Start("connect");
  return 0;
}

int32_t CStandInSdk::GetWidth() {
  std::lock_guard lock(m_Mutex);
  Trace("GetWidth");
  return m_pScenario ? m_pScenario->width : 0;
}

int32_t CStandInSdk::GetHeight() {
  std::lock_guard lock(m_Mutex);
  Trace("GetHeight");
  return m_pScenario ? m_pScenario->height : 0;
}

int32_t CStandInSdk::SetRotation(int32_t degrees) {
  std::lock_guard lock(m_Mutex);
  Trace("SetRotation " + std::to_string(degrees));
  return 0;
}

// ---- the player thread ----

void CStandInSdk::PlayerLoop() {
  // Scripts never overlap: one that loops forever keeps later ones waiting until Close, which also
  // clears the queue.
  for (;;) {
    const Script* script;
    Run run{};
    {
      std::unique_lock lock(m_Mutex);
      m_Cv.wait(lock, [this] { return m_bStop || !m_Pending.empty(); });
      if (m_bStop) return;
      script = m_Pending.front();
      m_Pending.pop_front();
      // Read under the same lock that takes the script. A Close before this has emptied the queue,
      // and a Close after it makes the number stale, so no script slips past.
      run.generation = m_nGeneration;
    }
    // A fresh copy for each script, so rate, form and pressure set by one do not carry over to the
    // next.
    run.style = m_pScenario->style;
    run.nextPoint = Clock::now();
    Play(*script, run);
    std::lock_guard lock(m_Mutex);
    if (m_pTrace) std::fflush(m_pTrace);
  }
}

// Also runs loop bodies, called from Step. False means cancelled and is passed up through all
// nested loops.
bool CStandInSdk::Play(const Script& script, Run& run) {
  for (const robotpen::Step& step : script)
    if (!Step(step, run)) return false;
  return true;
}

bool CStandInSdk::SleepUntil(Clock::time_point t, const Run& run) {
  std::unique_lock lock(m_Mutex);
  m_Cv.wait_until(lock, t, [&] { return m_bStop || m_nGeneration != run.generation; });
  // Checked again after the wait, which ends both when the time is reached and when the script is
  // cancelled.
  return !m_bStop && m_nGeneration == run.generation;
}

bool CStandInSdk::Emit(const RobotEvent& event, Run& run, bool isPoint) {
  RobotEventCallback callback;
  void* context;
  {
    std::lock_guard lock(m_Mutex);
    if (m_bStop || m_nGeneration != run.generation) return false;
    callback = m_pCallback;
    context = m_pContext;
    // Set in the same locked section as the generation check: a concurrent Close either prevents
    // this event or sees the flag and waits for it.
    m_bEmitting = true;
    if (isPoint && m_pScenario->tracePoints && m_pTrace) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
      Trace("point " + std::to_string(static_cast<long long>(ns)), false);
    }
  }
  // Called without m_Mutex, so the service can use the SDK's operations during the callback.
  if (callback) callback(&event, 0, context);
  {
    std::lock_guard lock(m_Mutex);
    m_bEmitting = false;
  }
  m_Cv.notify_all();
  return true;
}

bool CStandInSdk::EmitPoint(uint16_t x, uint16_t y, bool down, Run& run) {
  // Points keep the rate on a fixed schedule, so a slow callback does not slow the rate.
  if (run.nextPoint > Clock::now() && !SleepUntil(run.nextPoint, run)) return false;
  // Advances from the planned time, not from now. At rate 100 the step is 10 ms; after a callback
  // of 25 ms the next points go out without sleeping until the schedule is met again.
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
  // Only form 24 carries a pressure; in form 35 these bytes stay zero and the status alone tells
  // whether the pen is down.
  if (run.style.form == 24) {
    const uint16_t p = down ? run.style.pressure : 0;
    e.payload[6] = static_cast<uint8_t>(p);
    e.payload[7] = static_cast<uint8_t>(p >> 8);
  }
  return Emit(e, run, true);
}

bool CStandInSdk::Step(const robotpen::Step& s, Run& run) {
  const auto& a = s.args;
  switch (s.kind) {
    case Step::kDelay: {
      const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double, std::milli>(a[0]));
      if (!SleepUntil(until, run)) return false;
      // Restarts the schedule. Otherwise a delay of 1000 ms at rate 100 would leave it a second
      // behind, and about 100 points would follow in one burst.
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
      // The player changes what callers of GetDeviceCount read on other threads. The new count
      // outlives the script and Close; the device descriptions stay as they were.
      std::lock_guard lock(m_Mutex);
      m_nDeviceCount = static_cast<int32_t>(a[0]);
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
        // Runs from 0 to 1 with both ends included: 5 points give 0, 0.25, 0.5, 0.75 and 1. A
        // single point would divide by zero, so it is placed at the end of the stroke.
        const double t = n == 1 ? 1.0 : static_cast<double>(i) / static_cast<double>(n - 1);
        double x, y;
        if (s.kind == Step::kLine) {
          x = a[0] + (a[2] - a[0]) * t;
          y = a[1] + (a[3] - a[1]) * t;
        } else if (s.kind == Step::kArc) {  // cx cy r from to n
          // The angles are given in degrees. From 0 to 360 with 5 points gives 0, 90, 180, 270 and
          // 360, so the first and last points coincide.
          const double angle = (a[3] + (a[4] - a[3]) * t) * kPi / 180.0;
          x = a[0] + a[2] * std::cos(angle);
          y = a[1] + a[2] * std::sin(angle);
        } else {  // cx cy r0 r1 turns n
          // Radius and angle grow together: with 2 turns, t = 0.5 is one full turn at a radius
          // midway between the two.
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
      // Lifts the pen where the last generated point was, and takes one slot of the point schedule
      // like any other point.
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
