// The [WebSocket] section of the protected settings file (security.ini), read once per ws_run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

struct CSettings {
  std::string m_sAddress;                 // "" = loopback (127.0.0.1 and ::1)
  uint64_t m_nMaxMessageSize = 268435456;  // largest message accepted from a page
  uint64_t m_nSendQueueLimit = 536870912;  // bytes queued for one page before it is closed
  uint64_t m_nMaxPendingBytes = 536870912;  // bytes of partly received messages of all pages together
  std::string m_sCertFile;                // full paths; both set = wss is served
  std::string m_sKeyFile;
  std::vector<std::string> m_AllowedOrigins;  // empty = any origin
  std::string m_sServiceDir;              // ends in '/'
  std::string m_sWwwDir;                  // pages served over plain HTTP

  static CSettings Read();
};

}  // namespace vantor
