// One run of the WebSocket server: listeners, connections, I/O threads and the delivery
// thread, from ws_run until ws_stop. Beast stays behind this header.
#pragma once

#include <cstdint>
#include <memory>

#include "Settings.h"
#include "vantor/vantor.h"

namespace vantor {

class CServer {
 public:
  CServer(Settings settings, ws_callback callback, ws_incomplete_callback incomplete);
  ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Serves until RequestStop; 0 then, non-zero when `port` cannot be served. Every thread
  // it started has ended when it returns.
  int Run(int32_t port, int32_t securePort);

  // From any thread, also before Run has started listening: closes every connection with a
  // close frame and makes Run return.
  void RequestStop();

 private:
  struct CImpl;
  std::unique_ptr<CImpl> m_pImpl;
};

}  // namespace vantor
