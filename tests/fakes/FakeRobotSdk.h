// A recording stand-in for the vendor's robot pen SDK object: GetInstance() in the unit
// test programs yields it. It records every call as a line ("Open", "SendCommand 8") and
// can deliver events through the registered callback from a thread of its own, as the
// SDK does.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "robotpen/RobotUsbWrapper.h"

struct FakeDevice {
  std::string firstText;
  std::string name;
  int32_t type = 10;
  bool usable = true;
  uint16_t firstNumber = 0;
  uint16_t secondNumber = 0;
};

class FakeRobotSdk final : public IRobotUsbWrapper {
 public:
  // Back to no devices, no calls, Open succeeding, resolution 14335 x 8191.
  void Reset();

  // What the SDK reports.
  void SetDevices(std::vector<FakeDevice> devices);
  void SetOpenResult(int32_t result);
  void SetResolution(int32_t width, int32_t height);

  // Calls so far, oldest first; Clear forgets them.
  std::vector<std::string> Calls();
  void ClearCalls();

  // Delivers events through the registered callback on a new thread and waits for it.
  void Deliver(const std::vector<RobotEvent>& events);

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
  void Record(std::string call);

  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<FakeDevice> m_devices;
  int32_t m_openResult = 0;
  int32_t m_width = 14335;
  int32_t m_height = 8191;
  RobotEventCallback m_callback = nullptr;
  void* m_context = nullptr;
};

FakeRobotSdk& TheFakeSdk();

// Event builders.
RobotEvent MakeEvent(uint8_t code, std::initializer_list<uint8_t> bytesFrom2 = {});
RobotEvent PenPointEvent(uint8_t status, uint16_t x, uint16_t y, uint16_t pressure);  // 24
RobotEvent DonglePointEvent(uint8_t status, uint16_t x, uint16_t y);                  // 35
RobotEvent LinkEvent(uint8_t link, uint8_t valid = 1);                                // 36
RobotEvent ScanResultEvent(uint8_t slaveId, const std::string& name);                 // 38
