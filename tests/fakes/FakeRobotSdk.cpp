/*
 * Plays the SDK's side of the pen interface from preset answers. Tests set the devices, open
 * result and resolution; code that calls GetInstance reaches the same static object, and each
 * interface call is recorded before it answers. Deliver runs the other way, pushing events into
 * the callback that RegisterCallback kept. One mutex guards this state; the event builders at the
 * end don't touch it.
 */
#include "FakeRobotSdk.h"

#include <cstring>
#include <thread>

FakeRobotSdk& TheFakeSdk() {
  static FakeRobotSdk sdk;
  return sdk;
}

extern "C" IRobotUsbWrapper* GetInstance() { return &TheFakeSdk(); }

void FakeRobotSdk::Reset() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
  m_devices.clear();
  m_openResult = 0;
  m_width = 14335;
  m_height = 8191;
  // With the callback gone, Deliver does nothing until RegisterCallback is called again.
  m_callback = nullptr;
  m_context = nullptr;
}

void FakeRobotSdk::SetDevices(std::vector<FakeDevice> devices) {
  std::lock_guard lock(m_mutex);
  m_devices = std::move(devices);
}

void FakeRobotSdk::SetOpenResult(int32_t result) {
  std::lock_guard lock(m_mutex);
  m_openResult = result;
}

void FakeRobotSdk::SetResolution(int32_t width, int32_t height) {
  std::lock_guard lock(m_mutex);
  m_width = width;
  m_height = height;
}

std::vector<std::string> FakeRobotSdk::Calls() {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void FakeRobotSdk::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

void FakeRobotSdk::Record(std::string call) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back(std::move(call));
}

void FakeRobotSdk::Deliver(const std::vector<RobotEvent>& events) {
  RobotEventCallback callback;
  void* context;
  {
    // The callback is copied out and the lock released before any event runs, because a handler
    // may call back into this object, and Record would then block on the held mutex.
    std::lock_guard lock(m_mutex);
    callback = m_callback;
    context = m_context;
  }
  if (!callback) return;
  std::thread sdkThread([&] {
    for (const RobotEvent& e : events) callback(&e, 0, context);
  });
  // Joining keeps the captured references valid and means every event has been handled when
  // Deliver returns.
  sdkThread.join();
}

int32_t FakeRobotSdk::RegisterCallback(int32_t deviceType, RobotEventCallback callback, void* context) {
  // Record takes the mutex itself, and std::mutex is not recursive, so it must finish before the
  // lock below is taken.
  Record("RegisterCallback " + std::to_string(deviceType));
  std::lock_guard lock(m_mutex);
  m_callback = callback;
  m_context = context;
  return 0;
}

int32_t FakeRobotSdk::Open() {
  Record("Open");
  std::lock_guard lock(m_mutex);
  return m_openResult;
}

int32_t FakeRobotSdk::Close() {
  Record("Close");
  return 0;
}

int32_t FakeRobotSdk::SendCommand(int32_t command) {
  Record("SendCommand " + std::to_string(command));
  return 0;
}

int32_t FakeRobotSdk::GetDeviceCount() {
  Record("GetDeviceCount");
  std::lock_guard lock(m_mutex);
  return static_cast<int32_t>(m_devices.size());
}

int32_t FakeRobotSdk::GetDeviceTypeInfo(int32_t index, RobotTypeInfo* info) {
  Record("GetDeviceTypeInfo " + std::to_string(index));
  std::lock_guard lock(m_mutex);
  if (index < 0 || static_cast<size_t>(index) >= m_devices.size()) return 0;
  info->deviceType = m_devices[static_cast<size_t>(index)].type;
  return 1;
}

int32_t FakeRobotSdk::GetDeviceInfo(int32_t index, RobotDeviceRecord* record) {
  Record("GetDeviceInfo " + std::to_string(index));
  std::lock_guard lock(m_mutex);
  if (index < 0 || static_cast<size_t>(index) >= m_devices.size()) return 0;
  const FakeDevice& d = m_devices[static_cast<size_t>(index)];
  // 0x100 is nonzero as a whole but its low byte is 0, so a caller that tests the full value would
  // take this device for a usable one.
  if (!d.usable) return 0x100;  // only the low byte counts
  // Expects a zeroed record: the last byte of each text field is never written, and longer text is
  // cut before it.
  std::strncpy(record->firstText, d.firstText.c_str(), sizeof record->firstText - 1);
  std::strncpy(record->name, d.name.c_str(), sizeof record->name - 1);
  record->firstNumber = d.firstNumber;
  record->secondNumber = d.secondNumber;
  return 1;
}

int32_t FakeRobotSdk::ConnectSlave(uint32_t slaveId) {
  Record("ConnectSlave " + std::to_string(slaveId));
  return 0;
}

int32_t FakeRobotSdk::GetWidth() {
  Record("GetWidth");
  std::lock_guard lock(m_mutex);
  return m_width;
}

int32_t FakeRobotSdk::GetHeight() {
  Record("GetHeight");
  std::lock_guard lock(m_mutex);
  return m_height;
}

int32_t FakeRobotSdk::SetRotation(int32_t degrees) {
  Record("SetRotation " + std::to_string(degrees));
  return 0;
}

RobotEvent MakeEvent(uint8_t code, std::initializer_list<uint8_t> bytesFrom2) {
  RobotEvent e{};
  e.code = code;
  size_t i = 0;
  for (uint8_t b : bytesFrom2) e.payload[i++] = b;
  return e;
}

RobotEvent PenPointEvent(uint8_t status, uint16_t x, uint16_t y, uint16_t pressure) {
  // Coordinates and pressure go low byte first: x = 14335 (0x37FF) is stored as 0xFF, 0x37.
  return MakeEvent(24, {status, 0, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8),
                        uint8_t(pressure), uint8_t(pressure >> 8)});
}

RobotEvent DonglePointEvent(uint8_t status, uint16_t x, uint16_t y) {
  return MakeEvent(35, {status, 0, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)});
}

RobotEvent LinkEvent(uint8_t link, uint8_t valid) { return MakeEvent(36, {link, valid}); }

RobotEvent ScanResultEvent(uint8_t slaveId, const std::string& name) {
  RobotEvent e = MakeEvent(38, {slaveId});
  // At most 19 bytes of the name are copied, so a 25-character name loses its last 6; the bytes
  // after a shorter name stay 0 from MakeEvent.
  std::memcpy(&e.payload[9], name.data(), std::min<size_t>(name.size(), 19));
  return e;
}
