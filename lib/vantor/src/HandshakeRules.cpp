#include "HandshakeRules.h"

#include <algorithm>
#include <cctype>

namespace vantor {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsPortSuffix(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view WithoutTrailingSlash(std::string_view text) {
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  size_t nameEnd;
  if (!host.empty() && host.front() == '[') {
    nameEnd = host.find(']');
    if (nameEnd == std::string_view::npos) return false;
    ++nameEnd;
  } else {
    nameEnd = std::min(host.find(':'), host.size());
  }
  std::string_view name = host.substr(0, nameEnd);
  if (!IsPortSuffix(host.substr(nameEnd))) return false;
  return EqualsIgnoreCase(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

bool IsAbsoluteTarget(std::string_view target) {
  const size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(target.front()))) return false;
  return std::all_of(target.begin(), target.begin() + colon, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool IsOriginAllowed(bool hasOrigin, std::string_view origin, const std::vector<std::string>& allowed) {
  if (allowed.empty() || !hasOrigin) return true;
  origin = WithoutTrailingSlash(origin);
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& entry) { return EqualsIgnoreCase(WithoutTrailingSlash(entry), origin); });
}

}  // namespace vantor
