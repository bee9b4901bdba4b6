// CVexaPen: the manager of robot pens (USB pens and dongle pens) on top of the vendor's
// SDK. SDK events are queued by the SDK's threads and handled on the manager's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "pen/RobotInputCallback.h"
#include "platform/Event.h"
#include "robotpen/RobotUsbWrapper.h"

// One entry of the device list: the SDK's record and the type from its RobotTypeInfo.
struct RobotDeviceInfo {
  RobotDeviceRecord record;
  int32_t deviceType;
};

// The dongle and its over-the-air link.
enum DongleState : int32_t {
  DONGLE_NONE = 4,
  DONGLE_STANDBY = 5,
  DONGLE_SCANNING = 6,
  DONGLE_CONNECTING = 7,
  DONGLE_CONNECTED = 8,
  DONGLE_DISCONNECTING = 9,
  DONGLE_RECONNECTING = 10,
};

// Device types the manager treats specially.
constexpr int32_t kRobotTypeGateway = 9;  // registered for at Init
constexpr int32_t kRobotTypeDongle = 10;  // selects the dongle event handler

// SDK commands.
constexpr int32_t kRobotCmdAfterOpen = 8;
constexpr int32_t kRobotCmdStartScan = 10;
constexpr int32_t kRobotCmdStopScan = 11;
constexpr int32_t kRobotCmdAnswerRequest = 18;

const char* RobotDeviceTypeName(int32_t type);
const char* DongleStateName(int32_t state);

class CVexaPen {
 public:
  CVexaPen() = default;
  ~CVexaPen();
  CVexaPen(const CVexaPen&) = delete;
  CVexaPen& operator=(const CVexaPen&) = delete;

  void SetSink(IRobotInputCallback* sink) { m_pSink = sink; }

  // Main thread (external input command).
  int Init();
  int Uninit();
  int Rotate();

  // Init and the worker.
  int RefreshDevices();
  int GetDevices();
  int OpenDevice(int index);
  int OpenDongle();
  int StartDongleScan();
  int StopDongleScan();

  // SDK threads: queues a copy and wakes the worker.
  void PushEvent(const RobotEvent& event);

  // The worker thread. `generation` tells a worker abandoned by Uninit's time limit that
  // a newer worker has taken over, so that two workers never serve the queue together.
  int WorkerLoop(uint32_t generation);

  // Event handlers (worker thread).
  void HandleDongleEvent(const RobotEvent& event);
  void HandleDeviceEvent(const RobotEvent& event);

  // State, for the service's own checks and for tests.
  bool IsInitialized() const { return m_hWorkerThread.joinable(); }
  int32_t CurrentDeviceType() const { return m_nDeviceType; }
  int32_t CurrentDongleState() const { return m_nDongleState; }
  int32_t PenWidth() const { return m_nPenWidth; }
  int32_t PenHeight() const { return m_nPenHeight; }
  int32_t Rotation() const { return m_nRotation; }
  const std::vector<RobotDeviceInfo>& Devices() const { return m_Devices; }
  const std::vector<RobotSlaveInfo>& Slaves() const { return m_Slaves; }

 private:
  void HandleDeviceChange(const RobotEvent& event);
  void HandleLinkStatus(const RobotEvent& event);
  void StopWorker();

  std::mutex m_QueueLock;            // guards m_EventQueue only
  std::deque<RobotEvent> m_EventQueue;
  std::vector<RobotDeviceInfo> m_Devices;
  std::vector<RobotSlaveInfo> m_Slaves;
  std::atomic<bool> m_bRunning{false};
  platform::CEvent m_DataEvent;
  platform::CEvent m_StopEvent;
  IRobotInputCallback* m_pSink = nullptr;
  std::thread m_hWorkerThread;       // joinable exactly while initialised
  std::atomic<int32_t> m_nDeviceType{kRobotTypeDongle};
  std::atomic<int32_t> m_nDongleState{DONGLE_NONE};
  std::atomic<int32_t> m_nPenWidth{14335};
  std::atomic<int32_t> m_nPenHeight{8191};
  std::atomic<int32_t> m_nRotation{0};
  std::atomic<bool> m_bResolutionFetched{false};

  std::future<int> m_WorkerDone;     // ready when the worker has ended: Uninit waits on it
  std::atomic<uint32_t> m_nWorkerGeneration{0};
};
