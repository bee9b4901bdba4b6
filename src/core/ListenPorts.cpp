#include "core/ListenPorts.h"

#include <cstdint>

#include "core/Config.h"
#include "platform/Ini.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace {

constexpr int kMaxPort = 65535;
// Only whether a value is there counts: a long one need not be copied whole.
constexpr size_t kPresenceChars = 1;

// The key's value in `path`, when the file holds a non-empty one.
std::optional<int> ValueIn(const std::string& path, const ListenPortKey& key) {
  if (platform::IniReadString(path, key.section, key.key, kPresenceChars).empty()) return std::nullopt;
  return platform::IniReadInt(path, key.section, key.key, key.defaultValue);
}

bool IsWebSocketPort(int port) { return port >= 1 && port <= kMaxPort; }

}  // namespace

ListenPort ReadListenPort(const std::string& dir, const ListenPortKey& key) {
  ListenPort port;
  port.configValue = ValueIn(ConfigPathIn(dir), key);
  if (const std::optional<int> pin = ValueIn(dir + VANTOR_SETTINGS_FILE, key)) {
    port.value = *pin;
    port.pinned = true;
  } else {
    port.value = port.configValue.value_or(key.defaultValue);
  }
  return port;
}

void LogOverriddenListenPorts(const std::string& dir) {
  for (const ListenPortKey& key : {kWsPortKey, kWssPortKey, kPolicyPortKey}) {
    const ListenPort port = ReadListenPort(dir, key);
    // The numbers as read, never the text: config.ini is the pages' to write.
    if (port.pinned && port.configValue && *port.configValue != port.value)
      log_write(kLogWarning, "quintar, [%s] %s=%d of config.ini is not used: %s pins %d\n", key.section, key.key,
                *port.configValue, VANTOR_SETTINGS_FILE, port.value);
  }
}

bool PolicyPortIsWebSocketPort(const std::string& dir, int policyPort) {
  const int listened = static_cast<uint16_t>(policyPort);
  for (const ListenPortKey& key : {kWsPortKey, kWssPortKey}) {
    const int port = ReadListenPort(dir, key).value;
    if (IsWebSocketPort(port) && port == listened) {
      log_write(kLogError, "quintar, the policy server is not started: its port %d is the WebSocket server's [%s] %s\n",
                listened, key.section, key.key);
      return true;
    }
  }
  return false;
}
