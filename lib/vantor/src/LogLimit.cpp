/*
 * Limits log lines with a bucket of tokens, refilled by the clock whenever Admit is called.
 */
#include "LogLimit.h"

#include <algorithm>

namespace vantor {
namespace {

constexpr int64_t kBurst = 10;

}  // namespace

std::optional<uint64_t> CLogLimit::Admit() {
  std::lock_guard lock(m_Lock);
  const auto now = std::chrono::steady_clock::now();
  if (m_LastRefill == std::chrono::steady_clock::time_point{}) {
    m_nTokens = kBurst;
    m_LastRefill = now;
  }
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_LastRefill).count();
  if (seconds > 0) {
    m_nTokens = std::min(kBurst, m_nTokens + seconds);
    // Advances by whole seconds only, keeping the fraction: after 2.7 seconds two tokens are added
    // and 0.7 seconds count towards the next.
    m_LastRefill += std::chrono::seconds(seconds);
  }
  if (m_nTokens == 0) {
    ++m_nLeftOut;
    return std::nullopt;
  }
  --m_nTokens;
  const uint64_t leftOut = m_nLeftOut;
  m_nLeftOut = 0;
  return leftOut;
}

}  // namespace vantor
