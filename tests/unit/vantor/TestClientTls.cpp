// CWsClient's WebSocket operations over TLS, in a unit of their own (TestClientBeast.h).
#include "TestClientBeast.h"

namespace vantor_test::beast_client {

std::unique_ptr<IWsConnection> ConnectTls(uint16_t port, const CConnectOptions& options, int* httpStatus,
                                          bool& connected) {
  return Connect<TlsWs>(port, options, httpStatus, connected);
}

}  // namespace vantor_test::beast_client
