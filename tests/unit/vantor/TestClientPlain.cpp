// CWsClient's WebSocket operations over plain TCP, in a unit of their own (TestClientBeast.h).
#include "TestClientBeast.h"

namespace vantor_test::beast_client {

std::unique_ptr<IWsConnection> ConnectPlain(uint16_t port, const CConnectOptions& options, int* httpStatus,
                                            bool& connected) {
  return Connect<PlainWs>(port, options, httpStatus, connected);
}

}  // namespace vantor_test::beast_client
