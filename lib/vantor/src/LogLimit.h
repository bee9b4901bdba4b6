// Lines that a page or another user can make the library write, bounded: ten at once at
// most, then one a second; the next line written counts those left out. So that nobody can
// fill the log by connecting again and again.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vantor {

class CLogLimit {
 public:
  // From any thread. Nothing when this line is to be left out; otherwise how many were left
  // out before it.
  std::optional<uint64_t> Admit();

 private:
  std::mutex m_Lock;
  std::chrono::steady_clock::time_point m_LastRefill{};
  int64_t m_nTokens = 0;  // lines that may be written now
  uint64_t m_nLeftOut = 0;
};

}  // namespace vantor
