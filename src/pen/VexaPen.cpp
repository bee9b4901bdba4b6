// The robot pen manager: device discovery, the dongle's scan and connect, rotation, and
// the event queue between the SDK's threads and the worker.
#include "pen/VexaPen.h"

#include <chrono>
#include <cstring>
#include <string>

#include "core/Send.h"
#include "quillet/quillet.h"

namespace {

constexpr int kUninitWaitMs = 1000;

// The position in the table is the SDK's type number, so entries cannot be reordered or dropped:
// 10 is "Dongle", and 26 or more reads as "unknown".
const char* const kDeviceTypeNames[] = {
    "Unknow",  "RobotPen_P7", "Elite",  "Elite_Plus", "RobotPen_P1", "Elite_Plus_New", "T8A",
    "Elite_XY", "J0_A5",      "Gateway", "Dongle",    "J0_A4",       "T9A",            "X8",
    "T7PL",    "T7E_TS",      "T7_TS",  "T7_XGL",     "T9_J0",       "J0_A4_P",        "T9E",
    "J0_T9",   "T7_CY",       "S7_JD",  "undefined27", "T7A"};

const char* const kDongleStateNames[] = {"none",      "standby",       "scanning",    "connecting",
                                         "connected", "disconnecting", "reconnecting"};

// The SDK's object for one operation. The SDK is asked again every time; when it yields
// none, a stand-in that has no devices and fails every open answers instead, so that the
// manager never calls through a null object.
class CNoRobotSdk final : public IRobotUsbWrapper {
 public:
  int32_t RegisterCallback(int32_t, RobotEventCallback, void*) override { return -1; }
  int32_t Open() override { return -1; }
  int32_t Close() override { return -1; }
  int32_t SendCommand(int32_t) override { return -1; }
  int32_t GetDeviceCount() override { return 0; }
  int32_t GetDeviceTypeInfo(int32_t, RobotTypeInfo*) override { return 0; }
  int32_t GetDeviceInfo(int32_t, RobotDeviceRecord*) override { return 0; }
  int32_t ConnectSlave(uint32_t) override { return -1; }
  int32_t GetWidth() override { return 0; }
  int32_t GetHeight() override { return 0; }
  int32_t SetRotation(int32_t) override { return -1; }
};

IRobotUsbWrapper& Sdk() {
  static CNoRobotSdk none;
  IRobotUsbWrapper* sdk = GetInstance();
  return sdk ? *sdk : none;
}

// The SDK's callback: queue the event and return at once.
void QUINTAR_VENDOR_CALLBACK OnRobotEvent(const RobotEvent* event, int32_t, void* context) {
  // The context is the CVexaPen given to RegisterCallback. PushEvent copies the event, so the
  // SDK's pointer is not used after the return.
  if (event && context) static_cast<CVexaPen*>(context)->PushEvent(*event);
}

// A fixed-size SDK text, ended at its first NUL or at the field's end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Byte offsets in a RobotEvent (byte 2 is the first payload byte).
const uint8_t* EventByte(const RobotEvent& e, size_t offset) { return &e.payload[offset - 2]; }

// Payload layout: status at byte 2, an unused byte at 3, then x at 4, y at 6 and pressure at 8,
// each low byte first, so 0x34 0x12 reads as 0x1234.
RobotPoint PointAt(const RobotEvent& e) {
  const uint8_t* p = EventByte(e, 2);
  RobotPoint point{};
  point.status = p[0];
  point.unused = p[1];
  point.x = Le16(p + 2);
  point.y = Le16(p + 4);
  point.pressure = Le16(p + 6);
  return point;
}

}  // namespace

const char* RobotDeviceTypeName(int32_t type) {
  constexpr int32_t kCount = sizeof kDeviceTypeNames / sizeof kDeviceTypeNames[0];
  return type >= 0 && type < kCount ? kDeviceTypeNames[type] : "unknown";
}

const char* DongleStateName(int32_t state) {
  const int32_t i = state - DONGLE_NONE;
  constexpr int32_t kCount = sizeof kDongleStateNames / sizeof kDongleStateNames[0];
  return i >= 0 && i < kCount ? kDongleStateNames[i] : "unknown";
}

CVexaPen::~CVexaPen() {
  // The service's shutdown does not Uninit; only the worker must not outlive its object.
  if (m_hWorkerThread.joinable()) StopWorker();
}

int CVexaPen::Init() {
  // A joinable thread is the mark of an initialised manager. A second Init starts nothing; it
  // repeats the state, and the size if connected, so a page that asks later still learns them.
  if (m_hWorkerThread.joinable()) {
    if (m_pSink && m_nDongleState == DONGLE_CONNECTED) {
      const int width = m_nPenWidth, height = m_nPenHeight;
      m_pSink->OnResolution(width, height);
      log_write(kLogInfo, "CVexaPen::Init,already connected,send width: %d,height:%d", width, height);
    } else {
      log_write(kLogInfo, "CVexaPen::Init, already inited, but dongle state is: %s",
                DongleStateName(m_nDongleState));
    }
  } else {
    Sdk().RegisterCallback(kRobotTypeGateway, OnRobotEvent, this);
    m_bRunning = true;
    // An earlier worker may have ended on the flag or the generation and left this event set,
    // which would stop the new worker at once.
    m_StopEvent.Reset();
    // Runs before the worker starts because the device and slave lists have no lock and the worker
    // changes them later.
    RefreshDevices();
    // Say a worker runs as 1: StopWorker raises the counter to 2, the next Init starts worker 3,
    // and worker 1 no longer matches.
    const uint32_t generation = ++m_nWorkerGeneration;
    try {
      // The task's future allows the timed wait in StopWorker, which std::thread::join does not
      // offer. It has to be taken before the task is moved into the thread.
      std::packaged_task<int()> task([this, generation] { return WorkerLoop(generation); });
      m_WorkerDone = task.get_future();
      m_hWorkerThread = std::thread(std::move(task));
    } catch (const std::exception&) {
      log_write(kLogError, "CVexaPen::Init, _beginthreadex failed\n");
      return -1;
    }
  }
  if (m_pSink) m_pSink->OnStatus(m_nDongleState);
  return 0;
}

// Needs a joinable thread. The event wakes a waiting worker and the flag ends its loop. Past one
// second the thread is detached, since destroying or overwriting a joinable std::thread ends the
// program.
void CVexaPen::StopWorker() {
  m_StopEvent.Set();
  m_bRunning = false;
  if (m_WorkerDone.valid() &&
      m_WorkerDone.wait_for(std::chrono::milliseconds(kUninitWaitMs)) == std::future_status::ready)
    m_hWorkerThread.join();
  else
    m_hWorkerThread.detach();
  // A worker left behind by the time limit ends at its next look at the generation, which
  // it takes before every event.
  ++m_nWorkerGeneration;
}

int CVexaPen::Uninit() {
  if (!m_hWorkerThread.joinable()) return 0;
  // The worker goes first, since it uses the SDK and both lists. Emptying the queue last keeps
  // events of this session from reaching the next Init's worker.
  StopWorker();
  Sdk().Close();
  m_Devices.clear();
  m_Slaves.clear();
  {
    std::lock_guard lock(m_QueueLock);
    m_EventQueue.clear();
  }
  return 0;
}

int CVexaPen::Rotate() {
  // Steps through 0, 90, 180, 270 and back to 0. The value is kept so that OpenDevice can apply it
  // to a device opened later.
  const int32_t rotation = (m_nRotation + 90) % 360;
  m_nRotation = rotation;
  Sdk().SetRotation(rotation);
  return 0;
}

int CVexaPen::RefreshDevices() {
  const int32_t count = Sdk().GetDeviceCount();
  // Only the number of devices is compared, so an unchanged count keeps the open device and sends
  // nothing. With one device listed and a count of 0, the lists are emptied and status 0 goes out;
  // a negative count also leads to a rebuild.
  if (count >= 0 && static_cast<size_t>(count) == m_Devices.size()) return 0;
  m_Devices.clear();
  GetDevices();
  m_Slaves.clear();
  if (!m_Devices.empty()) {
    OpenDevice(0);
    Sdk().SendCommand(kRobotCmdAfterOpen);
  } else if (m_pSink) {
    m_pSink->OnStatus(0);
  }
  return 0;
}

int CVexaPen::GetDevices() {
  const int32_t count = Sdk().GetDeviceCount();
  log_write(kLogInfo, "CVexaPen::GetDevices, get device count: %d", count);
  for (int32_t i = 0; i < count; ++i) {
    RobotDeviceInfo device{};
    // Only the low byte of the result tells success: 256 counts as failure. Skipped devices leave
    // no gap, so positions in m_Devices can differ from the SDK's index.
    if ((Sdk().GetDeviceInfo(i, &device.record) & 0xFF) == 0) continue;
    RobotTypeInfo type{};
    Sdk().GetDeviceTypeInfo(i, &type);
    device.deviceType = type.deviceType;
    m_Devices.push_back(device);
    log_write(kLogInfo, "CVexaPen::GetDevices, device info %d: %s,%s,%d,%d,%s", i,
              FieldText(device.record.firstText).c_str(), FieldText(device.record.name).c_str(),
              device.record.firstNumber, device.record.secondNumber,
              RobotDeviceTypeName(device.deviceType));
  }
  return 0;
}

// Returns 0 for a bad index and a failed open too, so the caller learns of neither from the
// result.
int CVexaPen::OpenDevice(int index) {
  if (index < 0 || static_cast<size_t>(index) >= m_Devices.size()) return 0;
  const RobotDeviceInfo& device = m_Devices[static_cast<size_t>(index)];
  const std::string name = FieldText(device.record.name);
  // Before the open and whatever its outcome: it also selects the worker's handler.
  m_nDeviceType = device.deviceType;
  // Registered before Open so that events arriving as soon as the device is open are queued.
  Sdk().RegisterCallback(device.deviceType, OnRobotEvent, this);
  if (Sdk().Open() != 0) {
    log_write(kLogInfo, "CVexaPen::OpenDevice, device opene fail: %s", name.c_str());
    return 0;
  }
  if (const int32_t rotation = m_nRotation; rotation != 0) Sdk().SetRotation(rotation);
  log_write(kLogInfo, "CVexaPen::OpenDevice, device opened: %s", name.c_str());
  return 0;
}

int CVexaPen::OpenDongle() {
  if (m_Slaves.empty()) return 0;
  // Takes the first slave found. Later scan results do not change the choice until the list is
  // cleared.
  const RobotSlaveInfo& first = m_Slaves.front();
  Sdk().ConnectSlave(first.slaveId);
  log_write(kLogInfo, "CVexaPen::OpenDongle, connect slave: %s", FieldText(first.name).c_str());
  return 0;
}

int CVexaPen::StartDongleScan() {
  m_Slaves.clear();
  Sdk().SendCommand(kRobotCmdStartScan);
  log_write(kLogInfo, "CVexaPen::StartDongleScan, start dongle scan");
  return 0;
}

int CVexaPen::StopDongleScan() {
  Sdk().SendCommand(kRobotCmdStopScan);
  log_write(kLogInfo, "CVexaPen::StopDongleScan, stop dongle scan");
  return 0;
}

void CVexaPen::PushEvent(const RobotEvent& event) {
  {
    std::lock_guard lock(m_QueueLock);
    m_EventQueue.push_back(event);
  }
  // Set after the event is queued: signalled earlier, the worker could reset the event, find the
  // queue empty and leave this one waiting.
  m_DataEvent.Set();
}

int CVexaPen::WorkerLoop(uint32_t generation) {
  while (m_bRunning && generation == m_nWorkerGeneration) {
    // The data event first: events queued before a stop are still handled.
    const int which = platform::CEvent::WaitAny({&m_DataEvent, &m_StopEvent});
    if (which == 0) {
      // Reset before draining: an event queued during the drain signals again.
      m_DataEvent.Reset();
      // Swapping the queue out keeps the lock short, so the SDK's threads can queue more while the
      // batch is handled.
      std::deque<RobotEvent> batch;
      {
        std::lock_guard lock(m_QueueLock);
        batch.swap(m_EventQueue);
      }
      // Each page gets the batch's messages (its pen points) in one write.
      const CSendBatch sends;
      for (const RobotEvent& event : batch) {
        // Abandoned by Uninit's time limit in the middle of a batch: the rest belongs to
        // the session that ended, and a newer Init may be rebuilding the lists right now.
        if (generation != m_nWorkerGeneration) return 0;
        // Decided per event, because a device change inside the batch can open another type.
        if (m_nDeviceType == kRobotTypeDongle)
          HandleDongleEvent(event);
        else
          HandleDeviceEvent(event);
      }
    } else if (which == 1) {
      m_bRunning = false;
      m_StopEvent.Reset();
    }
  }
  return 0;
}

// ---- event handlers ----

namespace {
constexpr uint8_t kEventDeviceChange = 20;
constexpr uint8_t kEventDeviceChanged = 21;
constexpr uint8_t kEventPenPoint = 24;
constexpr uint8_t kEventDonglePoint = 35;
constexpr uint8_t kEventLinkStatus = 36;
constexpr uint8_t kEventScanResult = 38;
constexpr uint8_t kEventSlaveStatus = 41;
constexpr uint8_t kEventDeviceRequest = 50;
constexpr uint8_t kDonglePointPenUp = 0x10;
}  // namespace

void CVexaPen::HandleDeviceChange(const RobotEvent& event) {
  if (event.code == kEventDeviceChange) {
    log_write(kLogInfo, "ROBOT_DEVICE_CHANGE:%d", event.code);
  } else {
    log_write(kLogInfo, "ROBOT_DEVICE_CHANGED:%d", event.code);
    RefreshDevices();
  }
}

void CVexaPen::HandleLinkStatus(const RobotEvent& event) {
  const uint8_t link = *EventByte(event, 2);
  // Link values 0 to 5 map onto the states from standby to reconnecting, so 3 becomes
  // DONGLE_CONNECTED; anything larger has no state.
  if (*EventByte(event, 3) != 1 || link > 5) return;
  const int32_t state = DONGLE_STANDBY + link;
  m_nDongleState = state;
  if (m_pSink) m_pSink->OnStatus(state);
  switch (link) {
    case 0:
      log_write(kLogInfo, "BLE_STANDBY");
      m_Slaves.clear();
      // Standby starts the connect chain: scan results fill m_Slaves, and each one makes
      // HandleDongleEvent call OpenDongle until the link is connected.
      StartDongleScan();
      break;
    case 1:
      log_write(kLogInfo, "BLE_SCANNING");
      break;
    case 2:
      log_write(kLogInfo, "BLE_CONNECTING");
      break;
    case 3:
      log_write(kLogInfo, "BLE_CONNECTED, device resolution:%d ,%d", m_nPenWidth.load(),
                m_nPenHeight.load());
      break;
    default:
      break;
  }
}

void CVexaPen::HandleDongleEvent(const RobotEvent& event) {
  switch (event.code) {
    case kEventDeviceChange:
    case kEventDeviceChanged:
      HandleDeviceChange(event);
      break;
    case kEventPenPoint: {
      const RobotPoint point = PointAt(event);
      // The size is asked for once, at the first pen point, and sent before that point.
      if (!m_bResolutionFetched) {
        m_bResolutionFetched = true;
        m_nPenWidth = Sdk().GetWidth();
        m_nPenHeight = Sdk().GetHeight();
        if (m_pSink) m_pSink->OnResolution(m_nPenWidth, m_nPenHeight);
      }
      if (m_pSink) m_pSink->OnPoint(point);
      break;
    }
    case kEventDonglePoint: {
      RobotPoint point{};
      point.status = *EventByte(event, 2);
      point.x = Le16(EventByte(event, 4));
      point.y = Le16(EventByte(event, 6));
      // No pressure is read from this event: status 0x10 gives 0 and any other status, such as
      // 0x11, gives 1.
      point.pressure = point.status == kDonglePointPenUp ? 0 : 1;
      if (m_pSink) m_pSink->OnPoint(point);
      break;
    }
    case kEventLinkStatus:
      HandleLinkStatus(event);
      break;
    case kEventScanResult: {
      RobotSlaveInfo slave;
      // Copied byte by byte because the payload address need not meet the struct's alignment.
      std::memcpy(&slave, EventByte(event, 2), sizeof slave);
      m_Slaves.push_back(slave);
      if (m_nDongleState != DONGLE_CONNECTED) OpenDongle();
      break;
    }
    case kEventSlaveStatus:
      log_write(kLogInfo, "ROBOT_SLAVE_STATUS, %d", *EventByte(event, 2));
      break;
    default:
      break;
  }
}

void CVexaPen::HandleDeviceEvent(const RobotEvent& event) {
  switch (event.code) {
    case kEventDeviceChange:
    case kEventDeviceChanged:
      HandleDeviceChange(event);
      break;
    case kEventPenPoint:
      // Unlike the dongle path, no resolution is sent before the points.
      if (m_pSink) m_pSink->OnPoint(PointAt(event));
      break;
    case kEventDeviceRequest:
      Sdk().SendCommand(kRobotCmdAnswerRequest);
      break;
    default:
      break;
  }
}
