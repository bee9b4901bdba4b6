#include "ThrottledLog.h"

#include <utility>

#include "quillet/quillet.h"

namespace vantor {
namespace {

constexpr auto kPeriod = std::chrono::seconds(1);

}  // namespace

CThrottledLog::CThrottledLog(boost::asio::io_context& io, int level, std::string where)
    : m_nLevel(level), m_sWhere(std::move(where)), m_Timer(io) {}

CThrottledLog::~CThrottledLog() {
  std::lock_guard lock(m_Lock);
  LogCounted();
}

void CThrottledLog::Note(const std::string& line, const std::string& counted) {
  std::lock_guard lock(m_Lock);
  if (m_bWaiting) {
    ++m_nCounted;
    m_sCounted = counted;
    return;
  }
  log_write(m_nLevel, "%s, %s", m_sWhere.c_str(), line.c_str());
  m_bWaiting = true;
  WaitASecond();
}

void CThrottledLog::WaitASecond() {
  m_Timer.expires_after(kPeriod);
  m_Timer.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) OnSecondOver();
  });
}

// A second after a line: the events counted since get theirs, and the next second is
// watched the same way; a quiet second ends the wait.
void CThrottledLog::OnSecondOver() {
  std::lock_guard lock(m_Lock);
  if (m_nCounted == 0) {
    m_bWaiting = false;
    return;
  }
  LogCounted();
  WaitASecond();
}

void CThrottledLog::LogCounted() {
  if (m_nCounted == 0) return;
  log_write(m_nLevel, "%s, %llu %s", m_sWhere.c_str(), static_cast<unsigned long long>(m_nCounted),
            m_sCounted.c_str());
  m_nCounted = 0;
}

}  // namespace vantor
