// `quintar --console`: the served console page in the user's default browser, at the port
// the service of this folder listens on (pinned in security.ini, else config.ini's), as the
// Start-menu entry "Quintar console" opens it. Starts no service.
#include <string>

#include "core/ListenPorts.h"
#include "platform/Browser.h"
#include "platform/ExePath.h"

int OpenConsolePage() {
  const int port = ReadListenPort(platform::ExecutableDir(), kWsPortKey).value;
  return platform::OpenInBrowser("http://127.0.0.1:" + std::to_string(port) + "/") ? 0 : 1;
}
