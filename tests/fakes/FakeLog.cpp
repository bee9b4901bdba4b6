/*
 * Formats log calls into the list that FakeVantor.cpp defines and its Reset empties, for tests to
 * query under the shared mutex.
 */
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "Fakes.h"
#include "quillet/quillet.h"

namespace fakes {
extern std::mutex g_mutex;
extern std::vector<LogLine> g_logs;

std::vector<LogLine> Logs() {
  std::lock_guard lock(g_mutex);
  return g_logs;
}

bool Logged(const std::string& text, int level) {
  std::lock_guard lock(g_mutex);
  for (const auto& line : g_logs)
    if (line.text == text && (level < 0 || line.level == level)) return true;
  return false;
}
}  // namespace fakes

extern "C" void log_write(int level, const char* format, ...) {
  char buf[4096];
  va_list args;
  va_start(args, format);
  // Text beyond 4095 characters is cut; formatting needs no lock because the buffer is local.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  std::lock_guard lock(fakes::g_mutex);
  fakes::g_logs.push_back({level, buf});
}
