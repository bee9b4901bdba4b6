// Who may talk to the service: the Host check against DNS rebinding and the page-origin list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// True when a Host header names this machine's loopback: "localhost", "127.0.0.1" or
// "[::1]", each with or without a port. A page served by another site whose name was
// re-pointed at 127.0.0.1 carries that site's name here and is refused.
bool IsLoopbackHost(std::string_view host);

// True when `origin` may open a WebSocket: any origin when the list is empty; otherwise one
// of the listed origins (ASCII case ignored, a trailing '/' ignored). A handshake without an
// Origin header comes from a program, not from a page, and is not subject to the list.
bool IsOriginAllowed(bool hasOrigin, std::string_view origin, const std::vector<std::string>& allowed);

// True when a request target is in absolute form ("http://host/path", a scheme and ':'
// first): a request meant for a proxy, whose host may differ from the Host header. Browsers
// send the path alone. "*" and targets that begin with '/' are not.
bool IsAbsoluteTarget(std::string_view target);

}  // namespace vantor
