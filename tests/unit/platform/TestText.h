// Text helpers for the tests of the INI layer on both systems.
#pragma once

#include <string>

namespace testtext {

// `text` with every "\n" made "\r\n".
inline std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace testtext
