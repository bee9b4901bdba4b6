// Recording doubles for unit tests: every ws_send / ws_send2 and every log_write call is
// kept, thread-safe, until Reset().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakes {

struct SentMessage {
  std::vector<uint8_t> bytes;
  bool toAll = false;     // ws_send
  uint32_t conn = 0;      // ws_send2 target
  bool gathered = false;  // sent between ws_gather(1) and ws_gather(0) of its thread
};

struct LogLine {
  int level;
  std::string text;
};

void Reset();
std::vector<SentMessage> Sent();
// ws_gather(0) calls since Reset, of any thread.
int GathersEnded();
std::vector<LogLine> Logs();
// True when some log line equals `text` exactly (at `level`, when level >= 0).
bool Logged(const std::string& text, int level = -1);

}  // namespace fakes
