// The service object's construction, start-up, main loop and shutdown.
#include "core/Live.h"

#include <chrono>
#include <string>
#include <thread>

#include "core/Config.h"
#include "core/ListenPorts.h"
#include "core/MediaServerModule.h"
#include "core/MessageCodes.h"
#include "core/OriginQuestion.h"
#include "core/TakenPort.h"
#include "platform/DescriptorLimit.h"
#include "platform/ExePath.h"
#include "platform/Ini.h"
#include "platform/NamedEvent.h"
#include "platform/StopSignals.h"
#include "platform/TempFiles.h"
#include "platform/ThreadMessages.h"
#include "policy/PolicyServer.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

#ifndef QUINTAR_VERSION
#error "QUINTAR_VERSION is set by the build"
#endif

namespace {
constexpr const char* kVersion = "v" QUINTAR_VERSION;
constexpr const char* kStopEventName = "###$$$stopquintar$$$###";
constexpr int kStartDelayMs = 3000;
constexpr int kShutdownTimeoutMs = 10000;
constexpr int kLoopWaitMs = 10;

// The usual soft limit (1024) suits programs built on select(); this one uses none, and a
// busy machine's connections reach 1024 soon. The servers bound their own share of it.
void RaiseDescriptorLimit() {
  const platform::Result<uint64_t> raised = platform::RaiseDescriptorLimit();
  if (raised)
    log_write(kLogInfo, "quintar, descriptor limit %llu\n", static_cast<unsigned long long>(*raised));
  else
    log_write(kLogWarning, "quintar, cannot raise the descriptor limit %llu: %s\n",
              static_cast<unsigned long long>(platform::DescriptorLimit()), raised.Why().text.c_str());
}
}  // namespace

std::string g_szModuleDir;
std::unique_ptr<platform::INamedEvent> g_hStopEvent;
uint32_t g_dwMainThreadId = 0;

CLive g_Live;

CLive::CLive() : m_RobotSink(this), m_PendoPen(this) {
  m_szConfigPath = ConfigPath();
  m_nRtmpPort = platform::IniReadInt(ExecutableIniPath(), "RTMP", "port", 1935);
  m_VexaPen.SetSink(&m_RobotSink);
}

CLive::~CLive() {
  // A WebSocket thread that outlived the shutdown wait must not take the process down.
  if (m_hWSThread.joinable()) m_hWSThread.detach();
}

int CLive::initialize() {
  try {
    std::packaged_task<int()> task([this] { return WSServerThread(); });
    m_WSThreadDone = task.get_future();
    m_hWSThread = std::thread(std::move(task));
  } catch (const std::exception&) {
    log_write(kLogError, "CLive::initialize, _beginthreadex failed\n");
    return -1;
  }
  return 0;
}

int CLive::WSServerThread() {
  // No command can arrive before ws_run; a stop during the delay skips the server.
  {
    std::unique_lock lock(m_StopMutex);
    if (m_StopCv.wait_for(lock, std::chrono::milliseconds(kStartDelayMs), [this] { return m_bStopping; }))
      return 0;
  }
  const std::string dir = platform::ExecutableDir();
  const int port = ReadListenPort(dir, kWsPortKey).value;
  const int securePort = ReadListenPort(dir, kWssPortKey).value;
  ws_set_incomplete_callback(LiveWsIncompleteCallback);
  ws_set_origin_question(AskAboutOrigin);
  if (ws_run(port, securePort, LiveWsCallback) != 0) {
    log_write(kLogError, "CLive::WSServerThread, ws_run failed\n");
    TellPortTaken(port);
    return -1;
  }
  return 0;
}

int CLive::shutdown(int timeoutMs) {
  {
    std::lock_guard lock(m_StopMutex);
    m_bStopping = true;
  }
  m_StopCv.notify_all();
  if (ws_stop() != 0) log_write(kLogError, "CLive::shutdown, ws_stop failed\n");
  if (m_hWSThread.joinable()) {
    if (m_WSThreadDone.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready)
      m_hWSThread.join();
    else
      m_hWSThread.detach();
  }
  return 0;
}

namespace {

bool StopRequested() {
  if (platform::StopSignalled()) return true;
  if (g_hStopEvent) return g_hStopEvent->Wait(kLoopWaitMs);
  // Without the event a pass still lasts its 10 ms: the loop must never spin.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLoopWaitMs));
  return platform::StopSignalled();
}

void RunMainLoop() {
  for (;;) {
    if (const std::optional<platform::ThreadMessage> m = platform::TakeMessage()) {
      if (m->message == platform::kQuitMessage) return;
      if (m->message >= WM_LIVE_FIRST && m->message <= WM_LIVE_WS_MSG)
        g_Live.on_msg_process(m->message, m->wParam, m->lParam);
    }
    if (StopRequested()) return;
  }
}

// A writer killed between creating its temporary file and the rename leaves the file
// behind; nothing else would ever remove it. Runs before this process writes anything.
void RemoveLeftoverTemporaries() {
  for (const std::string& name : platform::RemoveStaleTemporaries(platform::ExecutableDir()))
    log_write(kLogInfo, "quintar, removed the leftover temporary file %s\n", name.c_str());
}

}  // namespace

int QuintarMain() {
  platform::InstallStopSignals();
  RemoveLeftoverTemporaries();
  const int initialized = g_Live.initialize();
  log_write(kLogInfo, "quintar %s\n", kVersion);
  if (initialized != 0) {
    log_write(kLogError, "quintar g_Live.initialize failed\n");
    return 0;
  }
  // Before the WebSocket server and the policy server open anything (the WebSocket thread
  // is still in its start delay).
  RaiseDescriptorLimit();
  g_szModuleDir = platform::ExecutableDir();
  LoadGlimmer(g_szModuleDir);

  LogOverriddenListenPorts(g_szModuleDir);
  const int policyPort = ReadListenPort(g_szModuleDir, kPolicyPortKey).value;
  // A page may set [Security] PORT to the WebSocket server's port, which the policy server
  // would take first (the WebSocket thread is still in its start delay).
  const bool policyStarted = policyPort != 0 && !PolicyPortIsWebSocketPort(g_szModuleDir, policyPort);
  if (policyStarted) ps_init(policyPort, g_szModuleDir.c_str());
  log_write(kLogInfo, "quintar g_Live.initialize success\n");

  if (platform::INamedEvent::Opened stopEvent = platform::INamedEvent::CreateOrOpen(kStopEventName))
    g_hStopEvent = std::move(*stopEvent);
  else
    log_write(kLogError, "quintar, cannot open the stop event: %s\n", stopEvent.Why().text.c_str());
  g_dwMainThreadId = platform::CurrentThreadId();

  RunMainLoop();
  g_Live.DropPostedCopies();

  if (policyStarted) ps_stop();
  UnloadGlimmer();
  g_Live.shutdown(kShutdownTimeoutMs);
  return 0;
}
