// WS_CMD_RESTART: the page names a sibling server's port and the service ends that
// sibling's processes. Starting the sibling again is up to the sibling's own installation.
#include "core/SiblingRestart.h"

#include <cstdint>

#include "core/Config.h"
#include "core/Live.h"
#include "core/MessageCodes.h"
#include "platform/ProcessKiller.h"
#include "quillet/quillet.h"

namespace {

// The recording server is ended only at every 21st request for its port. Touched only on
// the WebSocket library's thread.
int32_t g_nRecordRestartCount = 0;
constexpr int32_t kRecordRestartEvery = 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The text's leading decimal integer (leading blanks, an optional sign, digits; no digits
// give 0), reduced to its low 16 bits read as a signed 16-bit number. The digits are
// accumulated modulo 2^16, so an arbitrarily long number never overflows and still keeps
// exactly its low 16 bits.
int16_t LeadingPort(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

// Kept: the log lines show WinExec's launch result, 33 once the kill ran (else the failure's number).
constexpr int kLaunched = 33;
int LaunchResult(const platform::Result<>& killed) { return killed ? kLaunched : killed.Why().code; }

}  // namespace

int RestartSibling(std::string_view text) {
  const int port = LeadingPort(text);
  const int pelmarPort = ReadConfigInt("Pelmar", "PORT", 6077);
  const int droskPort = ReadConfigInt("Drosk", "PORT", 6078);
  const int fenwilPort = ReadConfigInt("Fenwil", "PORT", 6079);
  if (port == pelmarPort) {
    log_write(kLogInfo, "kill pelmar %d", LaunchResult(platform::KillProcessTreeByImageName("pelmar.exe")));
    return 0;
  }
  if (port == droskPort) {
    log_write(kLogInfo, "kill drosk %d", LaunchResult(platform::KillProcessTreeByImageName("drosk.exe")));
    return 0;
  }
  if (port == fenwilPort) {
    if (++g_nRecordRestartCount > kRecordRestartEvery) {
      g_nRecordRestartCount = 0;
      log_write(kLogInfo, "kill fenwil %d", LaunchResult(platform::KillProcessTreeByImageName("fenwil.exe")));
    }
    return 0;
  }
  return -1;
}

void CLive::RestartProc(const Call& c) {
  uint16_t reply = WS_CMD_RESTART_FAIL;
  const std::string_view text = wire::RequestText(c.payload);
  // A payload whose text is empty (it begins with a zero byte) names no port either.
  if (text.empty())
    log_write(kLogError, "received WS_CMD_RESTART without param");
  else if (RestartSibling(text) == 0)
    reply = WS_CMD_RESTART_OK;
  SendStatusTo(c.conn, reply, true);
}
