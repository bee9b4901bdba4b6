// The library's entry points (ws_run, ws_stop, ws_send, ws_send2); get_ws_cmd_name lives in
// CommandNames.cpp.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "Registry.h"
#include "Server.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace {

// The one run in progress, if any. A stop that comes before the run has started (the
// service may shut down during the WebSocket thread's start-up sleep) is remembered, so that
// the run that follows returns at once instead of serving a service that is going away.
std::mutex g_RunLock;
vantor::CServer* g_pRunning = nullptr;
bool g_bStopPending = false;
ws_incomplete_callback g_pIncomplete = nullptr;
ws_origin_question g_pOriginQuestion = nullptr;

vantor::SharedMessage CopyMessage(const uint8_t* buffer, uint32_t size) {
  return std::make_shared<const std::vector<uint8_t>>(buffer, buffer + size);
}

// What this thread has sent since its ws_gather(1): to every page, or to these.
struct Gathered {
  bool on = false;
  bool toAll = false;
  std::vector<uint32_t> conns;
};
thread_local Gathered t_stGathered;

}  // namespace

extern "C" {

void ws_set_incomplete_callback(ws_incomplete_callback callback) {
  std::lock_guard lock(g_RunLock);
  g_pIncomplete = callback;
}

void ws_set_origin_question(ws_origin_question ask) {
  std::lock_guard lock(g_RunLock);
  g_pOriginQuestion = ask;
}

// Under the run's lock: the server that asked cannot end meanwhile.
int ws_answer_origin(uint32_t question, int32_t answer) {
  std::lock_guard lock(g_RunLock);
  return g_pRunning != nullptr && g_pRunning->AnswerOrigin(question, answer) ? 0 : -1;
}

int ws_run(int32_t port, int32_t securePort, ws_callback callback) {
  if (callback == nullptr) {
    log_write(kLogError, "vantor::ws_run, no callback given");
    return -1;
  }
  ws_incomplete_callback incomplete;
  ws_origin_question ask;
  {
    std::lock_guard lock(g_RunLock);
    incomplete = g_pIncomplete;
    ask = g_pOriginQuestion;
  }
  auto server = std::make_unique<vantor::CServer>(vantor::Settings::Read(), callback, incomplete, ask);
  {
    std::lock_guard lock(g_RunLock);
    if (g_pRunning != nullptr) {
      log_write(kLogError, "vantor::ws_run, already running");
      return -1;
    }
    if (g_bStopPending) {
      g_bStopPending = false;
      log_write(kLogInfo, "vantor::ws_run, stopped before it started");
      return 0;
    }
    g_pRunning = server.get();
    vantor::registry::AcceptSends();
  }
  const int result = server->Run(port, securePort);
  {
    std::lock_guard lock(g_RunLock);
    g_pRunning = nullptr;
  }
  return result;
}

int ws_stop(void) {
  std::lock_guard lock(g_RunLock);
  if (g_pRunning != nullptr) {
    // From here on nothing more is queued; what was queued still goes out before each close.
    vantor::registry::RefuseSends();
    g_pRunning->RequestStop();
  } else
    g_bStopPending = true;
  return 0;
}

// The lines the calling thread logged before (log_gather) are in the file before the page
// can have the message.
int ws_send(const uint8_t* buffer, uint32_t size) {
  log_flush();
  if (buffer == nullptr || size == 0) return -1;
  Gathered& gathered = t_stGathered;
  gathered.toAll = gathered.toAll || gathered.on;
  return vantor::registry::SendToAll(CopyMessage(buffer, size), !gathered.on) ? 0 : -1;
}

int ws_send2(const uint8_t* buffer, uint32_t size, uint32_t conn) {
  log_flush();
  if (buffer == nullptr || size == 0) return -1;
  Gathered& gathered = t_stGathered;
  if (gathered.on && !gathered.toAll && std::find(gathered.conns.begin(), gathered.conns.end(), conn) == gathered.conns.end())
    gathered.conns.push_back(conn);
  return vantor::registry::SendTo(conn, CopyMessage(buffer, size), !gathered.on) ? 0 : -1;
}

void ws_gather(int on) {
  Gathered& gathered = t_stGathered;
  if (on) {
    gathered.on = true;
    return;
  }
  if (gathered.toAll)
    vantor::registry::FlushAll();
  else
    for (uint32_t conn : gathered.conns) vantor::registry::Flush(conn);
  gathered = Gathered{};
}

}  // extern "C"
