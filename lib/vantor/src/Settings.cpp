#include "Settings.h"

#include <algorithm>
#include <filesystem>

#include "platform/DescriptorLimit.h"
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
constexpr int kDefaultMaxConnections = 1024;
constexpr const char* kOriginsSection = "Origins";
constexpr int kDefaultAskSeconds = 60;
constexpr int kMaxAskSeconds = 600;
// The origin lists grow with the user's answers, never with what a page sends.
constexpr size_t kMaxListChars = 1024 * 1024;

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Relative names are taken from the service folder, never from the working directory.
std::string InServiceDir(const std::string& dir, const std::string& name) {
  // A name from the root (/x or \x) or with a drive (C:\x) is taken as it stands.
  if (name.empty() || name.front() == '/' || name.front() == '\\' || std::filesystem::path(name).is_absolute())
    return name;
  return dir + name;
}

uint64_t PositiveOrDefault(const std::string& path, const char* key, int fallback) {
  int value = platform::IniReadInt(path, kSection, key, fallback);
  if (value > 0) return static_cast<uint64_t>(value);
  log_write(kLogWarning, "vantor::Settings::Read, %s=%d is not a positive size, using %d", key, value, fallback);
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

// These keys belong in security.ini, out of pages' reach: pages can change config.ini, so a
// value there is ignored, and said so, rather than silently dropping an administrator's choice.
void WarnOfKeysLeftInConfig(const std::string& dir) {
  const std::string config = dir + VANTOR_CONFIG_FILE;
  for (const char* key : {"ADDRESS", "MAX_MESSAGE_SIZE", "SEND_QUEUE_LIMIT", "CERT_FILE", "KEY_FILE",
                          "ALLOWED_ORIGINS"}) {
    if (!Trim(platform::IniReadString(config, kSection, key)).empty())
      log_write(kLogWarning, "vantor::Settings::Read, [WebSocket] %s in " VANTOR_CONFIG_FILE " is not read; it belongs in %s", key,
                VANTOR_SETTINGS_FILE);
  }
}

// Each connection is a descriptor: the WebSocket server takes half of the process's limit at
// most, so that the other half stays for the policy server's connections, the files pages
// get and set, the log and the libraries, however many connections are opened.
uint64_t ConnectionCap(uint64_t configured) {
  const uint64_t limit = platform::DescriptorLimit();
  if (limit == 0 || configured <= limit / 2) return configured;  // 0: the limit is unknown
  const uint64_t cap = std::max<uint64_t>(limit / 2, 1);
  log_write(kLogWarning, "vantor::Settings::Read, MAX_CONNECTIONS=%llu lowered to %llu, half the descriptor limit %llu",
            static_cast<unsigned long long>(configured), static_cast<unsigned long long>(cap),
            static_cast<unsigned long long>(limit));
  return cap;
}

// How long a handshake waits for the user's answer: 1 to 600 s.
int AskSeconds(const std::string& path) {
  const int value = platform::IniReadInt(path, kOriginsSection, "ASK_SECONDS", kDefaultAskSeconds);
  if (value > 0 && value <= kMaxAskSeconds) return value;
  log_write(kLogWarning, "vantor::Settings::Read, [Origins] ASK_SECONDS=%d is not 1 to %d, using %d", value, kMaxAskSeconds,
            kDefaultAskSeconds);
  return kDefaultAskSeconds;
}

}  // namespace

std::vector<std::string> ReadOriginList(const std::string& path, const char* key) {
  return SplitList(platform::IniReadString(path, kOriginsSection, key, kMaxListChars));
}

Settings Settings::Read() {
  Settings s;
  s.serviceDir = platform::ExecutableDir();
  s.wwwDir = s.serviceDir + "www";
  const std::string path = s.serviceDir + VANTOR_SETTINGS_FILE;
  s.path = path;
  s.address = Trim(platform::IniReadString(path, kSection, "ADDRESS"));
  s.maxMessageSize = PositiveOrDefault(path, "MAX_MESSAGE_SIZE", kDefaultMaxMessageSize);
  s.sendQueueLimit = PositiveOrDefault(path, "SEND_QUEUE_LIMIT", kDefaultSendQueueLimit);
  s.maxPendingBytes = PositiveOrDefault(path, "MAX_PENDING_BYTES", kDefaultMaxPendingBytes);
  s.maxConnections = ConnectionCap(PositiveOrDefault(path, "MAX_CONNECTIONS", kDefaultMaxConnections));
  s.certFile = InServiceDir(s.serviceDir, Trim(platform::IniReadString(path, kSection, "CERT_FILE")));
  s.keyFile = InServiceDir(s.serviceDir, Trim(platform::IniReadString(path, kSection, "KEY_FILE")));
  s.allowedOrigins = SplitList(platform::IniReadString(path, kSection, "ALLOWED_ORIGINS", kMaxListChars));
  s.anyOrigin = std::find(s.allowedOrigins.begin(), s.allowedOrigins.end(), "*") != s.allowedOrigins.end();
  s.userAllowed = ReadOriginList(path, "ALLOWED");
  s.userBlocked = ReadOriginList(path, "BLOCKED");
  s.askSeconds = AskSeconds(path);
  WarnOfKeysLeftInConfig(s.serviceDir);
  return s;
}

}  // namespace vantor
