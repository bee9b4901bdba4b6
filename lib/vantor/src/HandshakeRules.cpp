/*
 * Judges a request by its text alone: whether its host is loopback, its target absolute, its
 * origin listed or fit to show. No function keeps state between calls. IsOriginListed compares
 * loosely, while AskableOrigin parses scheme, host and port in turn and returns nothing as soon as
 * one part does not fit.
 */
#include "HandshakeRules.h"

#include <algorithm>
#include <cctype>

namespace vantor {
namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter because std::tolower is undefined for negative char values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Takes what follows the host: nothing, or ':' and one to five digits, so ":8080" passes while ":"
// and ":80a" do not.
bool IsPortSuffix(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view WithoutTrailingSlash(std::string_view text) {
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

constexpr size_t kMaxOriginChars = 255;

// A URL scheme: a letter, then letters, digits, '+', '-' and '.'.
bool IsScheme(std::string_view scheme) {
  return !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme.front())) &&
         std::all_of(scheme.begin(), scheme.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

}  // namespace

// Splits the header into name and port and checks both: "[::1]:8080" gives "[::1]" and ":8080".
// The name must match as a whole, so "localhost.example" is refused.
bool IsLoopbackHost(std::string_view host) {
  size_t nameEnd;
  if (!host.empty() && host.front() == '[') {
    nameEnd = host.find(']');
    if (nameEnd == std::string_view::npos) return false;
    ++nameEnd;
  } else {
    // Without a colon, find returns npos; min turns that into the size, so that the substr for the
    // port yields an empty view instead of throwing.
    nameEnd = std::min(host.find(':'), host.size());
  }
  std::string_view name = host.substr(0, nameEnd);
  if (!IsPortSuffix(host.substr(nameEnd))) return false;
  return EqualsIgnoreCase(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

bool IsAbsoluteTarget(std::string_view target) {
  const size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // The colon found above proves the target is not empty, so front() is valid. This turns away
  // "/a:b", whose colon belongs to a path.
  if (!std::isalpha(static_cast<unsigned char>(target.front()))) return false;
  return std::all_of(target.begin(), target.begin() + colon, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool IsOriginListed(std::string_view origin, const std::vector<std::string>& list) {
  origin = WithoutTrailingSlash(origin);
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return EqualsIgnoreCase(WithoutTrailingSlash(entry), origin); });
}

std::optional<std::string> AskableOrigin(std::string_view origin) {
  origin = WithoutTrailingSlash(origin);
  if (origin.empty() || origin.size() > kMaxOriginChars) return std::nullopt;
  std::string out(origin);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t separator = out.find("://");
  if (separator == std::string::npos || !IsScheme(std::string_view(out).substr(0, separator))) return std::nullopt;
  std::string_view authority = std::string_view(out).substr(separator + 3);
  size_t hostEnd;
  if (!authority.empty() && authority.front() == '[') {
    hostEnd = authority.find(']');
    // At least two characters must stand between the brackets: the shortest address, "[::]", has
    // its ']' at index 3.
    if (hostEnd == std::string_view::npos || hostEnd < 3) return std::nullopt;
    if (!std::all_of(authority.begin() + 1, authority.begin() + static_cast<std::ptrdiff_t>(hostEnd),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
      return std::nullopt;
    ++hostEnd;
  } else {
    hostEnd = std::min(authority.find(':'), authority.size());
    // A path or user information fails here on '/' or '@'; in "user:pw@host" the part after the
    // colon fails as a port instead.
    if (hostEnd == 0 || !std::all_of(authority.begin(), authority.begin() + static_cast<std::ptrdiff_t>(hostEnd),
                                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
                                                         c == '.' || c == '_'; }))
      return std::nullopt;
  }
  const std::string_view port = authority.substr(hostEnd);
  if (!port.empty() && (port.size() < 2 || port.size() > 6 || port.front() != ':' ||
                        !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })))
    return std::nullopt;
  return out;
}

std::vector<std::string> OwnOriginsOf(uint16_t port, const std::vector<std::string>& hosts) {
  std::vector<std::string> origins;
  for (const std::string& host : hosts)
    for (const char* scheme : {"http://", "https://"}) origins.push_back(scheme + host + ":" + std::to_string(port));
  return origins;
}

}  // namespace vantor
