// Where the service listens: [Quintar] PORT and WSS_PORT (the WebSocket server) and
// [Security] PORT (the policy server). config.ini holds them, and pages may change that
// file (command 55); security.ini, which pages cannot reach, may pin each one, and a pinned
// value wins. Without a pin the key is read from config.ini as every other integer is.
#pragma once

#include <optional>
#include <string>

struct ListenPortKey {
  const char* section;
  const char* key;
  int defaultValue;
};

inline constexpr ListenPortKey kWsPortKey{"Quintar", "PORT", 6080};
inline constexpr ListenPortKey kWssPortKey{"Quintar", "WSS_PORT", 6081};
inline constexpr ListenPortKey kPolicyPortKey{"Security", "PORT", 843};

struct ListenPort {
  int value = 0;                  // the port the service uses
  bool pinned = false;            // security.ini gives it
  std::optional<int> configValue; // config.ini's value, when that file holds one
};

// The key as read from config.ini and security.ini in `dir` (the service folder, ending in
// its separator). A pin is a non-empty value in security.ini.
ListenPort ReadListenPort(const std::string& dir, const ListenPortKey& key);

// Logs at level 1, once per key, a config.ini value that a pin overrides. Called once at
// start, before any server opens its port.
void LogOverriddenListenPorts(const std::string& dir);

// True (logged at level 0) when a policy server on `policyPort` (its low 16 bits, as it
// listens) would take the WebSocket server's PORT or WSS_PORT: it must then not start.
bool PolicyPortIsWebSocketPort(const std::string& dir, int policyPort);
