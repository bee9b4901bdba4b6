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
  std::vector<std::string> allowedOrigins;  // empty = any origin
  std::string serviceDir;                   // ends in '/'
  std::string wwwDir;                       // pages served over plain HTTP

  static Settings Read();
};

}  // namespace vantor
