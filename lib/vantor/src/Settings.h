// The [WebSocket] section of the protected settings file (security.ini), read once per ws_run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

struct Settings {
  std::string address;                      // "" = loopback (127.0.0.1 and ::1)
  uint64_t maxMessageSize = 268435456;       // largest message accepted from a page
  uint64_t sendQueueLimit = 536870912;       // bytes queued for one page before it is closed
  uint64_t maxPendingBytes = 536870912;      // bytes of all pages' messages being received or waiting to be handled
  uint64_t maxConnections = 1024;           // open connections, lowered to leave descriptors for the rest
  std::string certFile;                     // full paths; both set = wss is served
  std::string keyFile;
  std::vector<std::string> allowedOrigins;  // ALLOWED_ORIGINS: pages allowed without asking
  bool anyOrigin = false;                   // ALLOWED_ORIGINS holds "*": every page, never a question
  std::vector<std::string> userAllowed;     // [Origins] ALLOWED: what the user allowed when asked
  std::vector<std::string> userBlocked;     // [Origins] BLOCKED: what the user blocked
  int askSeconds = 60;                      // [Origins] ASK_SECONDS: how long a handshake waits for the answer
  std::string serviceDir;                   // ends in '/'
  std::string wwwDir;                       // pages served over plain HTTP
  std::string path;                         // of the settings file itself

  static Settings Read();
};

// The list of [Origins] `key` ("ALLOWED", "BLOCKED") in the settings file at `path`.
std::vector<std::string> ReadOriginList(const std::string& path, const char* key);

}  // namespace vantor
