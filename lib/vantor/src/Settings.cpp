#include "Settings.h"

#include "platform/ExePath.h"
#include "platform/Ini.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace vantor {
namespace {

constexpr const char* kSection = "WebSocket";
constexpr int kDefaultMaxMessageSize = 268435456;
constexpr int kDefaultSendQueueLimit = 536870912;
constexpr int kDefaultMaxPendingBytes = 536870912;

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Relative names are taken from the service folder, never from the working directory.
std::string InServiceDir(const std::string& dir, const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  return dir + name;
}

uint64_t PositiveOrDefault(const std::string& path, const char* key, int fallback) {
  int value = platform::IniReadInt(path, kSection, key, fallback);
  if (value > 0) return static_cast<uint64_t>(value);
  log_write(1, "vantor::CSettings::Read, %s=%d is not a positive size, using %d", key, value, fallback);
  return static_cast<uint64_t>(fallback);
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = Trim(text.substr(start, comma - start));
    if (!item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

// These keys were read from config.ini once; pages can change that file, so a value left
// there is ignored, and said so, rather than silently dropping an administrator's choice.
void WarnOfKeysLeftInConfig(const std::string& dir) {
  const std::string config = dir + "config.ini";
  for (const char* key : {"ADDRESS", "MAX_MESSAGE_SIZE", "SEND_QUEUE_LIMIT", "CERT_FILE", "KEY_FILE",
                          "ALLOWED_ORIGINS"}) {
    if (!Trim(platform::IniReadString(config, kSection, key)).empty())
      log_write(1, "vantor::CSettings::Read, [WebSocket] %s in config.ini is not read; it belongs in %s", key,
                VANTOR_SETTINGS_FILE);
  }
}

}  // namespace

CSettings CSettings::Read() {
  CSettings s;
  s.m_sServiceDir = platform::ExecutableDir();
  s.m_sWwwDir = s.m_sServiceDir + "www";
  const std::string path = s.m_sServiceDir + VANTOR_SETTINGS_FILE;
  s.m_sAddress = Trim(platform::IniReadString(path, kSection, "ADDRESS"));
  s.m_nMaxMessageSize = PositiveOrDefault(path, "MAX_MESSAGE_SIZE", kDefaultMaxMessageSize);
  s.m_nSendQueueLimit = PositiveOrDefault(path, "SEND_QUEUE_LIMIT", kDefaultSendQueueLimit);
  s.m_nMaxPendingBytes = PositiveOrDefault(path, "MAX_PENDING_BYTES", kDefaultMaxPendingBytes);
  s.m_sCertFile = InServiceDir(s.m_sServiceDir, Trim(platform::IniReadString(path, kSection, "CERT_FILE")));
  s.m_sKeyFile = InServiceDir(s.m_sServiceDir, Trim(platform::IniReadString(path, kSection, "KEY_FILE")));
  s.m_AllowedOrigins = SplitList(platform::IniReadString(path, kSection, "ALLOWED_ORIGINS"));
  WarnOfKeysLeftInConfig(s.m_sServiceDir);
  return s;
}

}  // namespace vantor
