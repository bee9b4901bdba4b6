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
  CServer(Settings settings, ws_callback callback, ws_incomplete_callback incomplete, ws_origin_question ask);
  ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Serves until RequestStop; 0 then, non-zero when `port` cannot be served. Every thread
  // it started has ended when it returns.
  int Run(int32_t port, int32_t securePort);

  // From any thread, also before Run has started listening: closes every connection with a
  // close frame and makes Run return.
  void RequestStop();

  // The user's answer to a question about an origin (ws_answer_origin); false when it is
  // not open.
  bool AnswerOrigin(uint32_t question, int32_t answer);

 private:
  struct CImpl;
  std::unique_ptr<CImpl> m_pImpl;
};

}  // namespace vantor
