/*
 * Replaces the WebSocket library with a recorder. Sends are copied into a list together with the
 * calling thread's gathering flag, and nothing goes out. The mutex here also guards the log list
 * that FakeLog.cpp fills, so one Reset clears both.
 */
#include <mutex>

#include "Fakes.h"
#include "vantor/vantor.h"

namespace fakes {
std::mutex g_mutex;
std::vector<SentMessage> g_sent;
std::vector<LogLine> g_logs;
int g_nGathersEnded = 0;
// One flag per thread, so gathering on one thread doesn't mark another's sends; Reset leaves it as
// it is.
thread_local bool t_bGathering = false;

void Reset() {
  std::lock_guard lock(g_mutex);
  g_sent.clear();
  g_logs.clear();
  g_nGathersEnded = 0;
}

int GathersEnded() {
  std::lock_guard lock(g_mutex);
  return g_nGathersEnded;
}

std::vector<SentMessage> Sent() {
  std::lock_guard lock(g_mutex);
  return g_sent;
}
}  // namespace fakes

extern "C" {
void ws_set_incomplete_callback(ws_incomplete_callback) {}
void ws_set_origin_question(ws_origin_question) {}
int ws_answer_origin(uint32_t, int32_t) { return 0; }
int ws_run(int32_t, int32_t, ws_callback) { return 0; }
int ws_stop(void) { return 0; }
int ws_send(const uint8_t* buffer, uint32_t size) {
  std::lock_guard lock(fakes::g_mutex);
  fakes::g_sent.push_back({std::vector<uint8_t>(buffer, buffer + size), true, 0, fakes::t_bGathering});
  return 0;
}
void ws_gather(int on) {
  fakes::t_bGathering = on != 0;
  if (on) return;
  std::lock_guard lock(fakes::g_mutex);
  // Counts every ws_gather(0), even one without a ws_gather(1) before it.
  ++fakes::g_nGathersEnded;
}
int ws_send2(const uint8_t* buffer, uint32_t size, uint32_t conn) {
  std::lock_guard lock(fakes::g_mutex);
  fakes::g_sent.push_back({std::vector<uint8_t>(buffer, buffer + size), false, conn, fakes::t_bGathering});
  return 0;
}
}
