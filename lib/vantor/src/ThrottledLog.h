// The log line of an event that may come thousands of times a second (a connection refused,
// an accept that fails): the first is logged at once, those after it within a second are
// counted and logged as one line when the second is over. So the log gets one line a
// second at most, and every event is in a count.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vantor {

class CThrottledLog {
 public:
  // `where` starts each line (the function's name, as the log names them).
  CThrottledLog(boost::asio::io_context& io, int level, std::string where);
  // Logs what is counted and not yet logged.
  ~CThrottledLog();
  CThrottledLog(const CThrottledLog&) = delete;
  CThrottledLog& operator=(const CThrottledLog&) = delete;

  // Any thread. `line`: the line for this event on its own; `counted`: what follows the
  // count in the line for many ("more connections refused in the last second: ..."). The
  // latest one's words are those logged.
  void Note(const std::string& line, const std::string& counted);

 private:
  void OnSecondOver();
  // With m_Lock held.
  void WaitASecond();
  void LogCounted();

  const int m_nLevel;
  const std::string m_sWhere;
  std::mutex m_Lock;
  boost::asio::steady_timer m_Timer;
  bool m_bWaiting = false;  // within a second of the last line
  uint64_t m_nCounted = 0;  // events since the last line
  std::string m_sCounted;
};

}  // namespace vantor
