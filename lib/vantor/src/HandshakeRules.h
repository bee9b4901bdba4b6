// Who may talk to the service: the Host check against DNS rebinding, and the page origins:
// their one spelling, the lists, and the service's own pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// True when a Host header names this machine's loopback: "localhost", "127.0.0.1" or
// "[::1]", each with or without a port. A page served by another site whose name was
// re-pointed at 127.0.0.1 carries that site's name here and is refused.
bool IsLoopbackHost(std::string_view host);

// True when `origin` is one of `list` (ASCII case ignored, a trailing '/' ignored).
bool IsOriginListed(std::string_view origin, const std::vector<std::string>& list);

// The origin in its one spelling (ASCII lower case, without a trailing '/') when it is one a
// user can be asked about and shown: "scheme://host" with an optional ":port", the host a
// name of letters, digits, '-', '.' and '_' or an IPv6 address in brackets, 255 characters
// at most. Nothing for anything else: "null" (a file page, or any sandboxed frame of any
// site, which an answer could not tell apart), a path, user information, other characters.
std::optional<std::string> AskableOrigin(std::string_view origin);

// The origins of pages the service serves itself on `port` of these loopback `hosts`
// ("127.0.0.1", "[::1]", "localhost"), in their one spelling: http:// and https:// each (only
// one of them can be served on a port; a program's handshake names either, "http://" even
// towards wss).
std::vector<std::string> OwnOriginsOf(uint16_t port, const std::vector<std::string>& hosts);

// True when a request target is in absolute form ("http://host/path", a scheme and ':'
// first): a request meant for a proxy, whose host may differ from the Host header. Browsers
// send the path alone. "*" and targets that begin with '/' are not.
bool IsAbsoluteTarget(std::string_view target);

}  // namespace vantor
