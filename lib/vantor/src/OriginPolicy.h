// Which pages may open a WebSocket, by their Origin, for one run: the lists of security.ini,
// the service's own pages, and the user asked once per site. A site that is neither allowed
// nor blocked is asked about on the user's desktop (through the service's ws_origin_question);
// its handshakes wait for the answer, a bounded time, while every other page goes on; the
// answer is stored in [Origins], so that the next connection goes straight through or is
// refused. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Settings.h"
#include "vantor/vantor.h"

namespace vantor {

enum class OriginVerdict : uint8_t {
  Allowed,     // ALLOWED_ORIGINS (or "*"), the service's own pages, or allowed by the user
  Blocked,     // blocked by the user
  Unaskable,   // "null", or nothing a user could be asked about (HandshakeRules.h)
  NoDesktop,   // nobody to ask: no desktop (no display, a locked session), or no question function
  Unanswered,  // the question closed without an answer, or closed so lately that it is not asked again yet
  Busy,        // too many questions open, or too many handshakes waiting for this one
  Pending,     // a question is open: the verdict follows
};

// What GET /health tells a page about its origin.
enum class OriginState : uint8_t {
  Allowed,  // its handshake goes through
  Blocked,  // the user blocked it
  Refused,  // it can never be asked about ("null", ...), and is not listed
  Pending,  // the user has not answered: a question is open, or closed unanswered lately
  Unknown,  // neither: its next handshake asks
};

// The words of a refusal's log line, after "Origin "..." is not allowed: ".
const char* RefusalReason(OriginVerdict verdict);

class COriginPolicy {
 public:
  using Waiter = std::function<void(OriginVerdict)>;

  COriginPolicy(const Settings& settings, ws_origin_question ask);
  ~COriginPolicy();
  COriginPolicy(const COriginPolicy&) = delete;
  COriginPolicy& operator=(const COriginPolicy&) = delete;

  // The origins of the service's own pages, which need no question (HandshakeRules.h).
  void SetOwnOrigins(std::set<std::string> origins);

  // The verdict for a handshake's Origin. Pending: `waiter` is called once, later, from any
  // thread, with the final verdict (Allowed, Blocked, Unanswered or NoDesktop).
  OriginVerdict Decide(std::string_view origin, Waiter waiter);

  OriginState StateOf(std::string_view origin);

  // The user's answer (ws_answer_origin); false when `question` is not open.
  bool Answer(uint32_t question, int32_t answer);

  // How long a handshake waits for an open question.
  std::chrono::seconds WaitLimit() const { return std::chrono::seconds(m_nAskSeconds); }

 private:
  struct Question {
    uint32_t id = 0;
    std::chrono::steady_clock::time_point asked;
    std::vector<Waiter> waiters;
  };
  using Clock = std::chrono::steady_clock;

  // With m_Lock held: the verdict that needs no question, or Pending when one is needed.
  OriginVerdict Known(const std::string& origin, Clock::time_point now);
  // With m_Lock held: `waiter` joins the open question about `origin`, or a new one is asked.
  OriginVerdict AwaitAnswer(const std::string& origin, Clock::time_point now, Waiter waiter);
  void ForgetStale(Clock::time_point now);
  void AskLoop();
  void Store(const char* key, const std::string& origin);

  std::vector<std::string> m_AllowedOrigins;
  bool m_bAnyOrigin;
  const int m_nAskSeconds;
  const std::string m_sPath;
  const ws_origin_question m_pAsk;
  std::mutex m_Lock;
  std::set<std::string> m_OwnOrigins;
  std::set<std::string> m_UserAllowed;
  std::set<std::string> m_UserBlocked;
  std::map<std::string, Question> m_Open;          // by origin
  std::map<uint32_t, std::string> m_OpenIds;       // question -> origin
  std::map<std::string, Clock::time_point> m_Quiet;  // not asked again before then
  std::deque<Clock::time_point> m_Asked;             // when the questions of the last minute were asked
  uint32_t m_nNextId = 1;

  // The questions to ask, handed to the asking thread: the service's question may wait a
  // little (for its desktop to start), which no network thread may.
  std::deque<std::pair<std::string, uint32_t>> m_ToAsk;
  std::condition_variable m_AskWake;
  bool m_bStopping = false;
  std::thread m_AskThread;

  std::mutex m_StoreLock;  // one read-change-write of security.ini at a time
};

}  // namespace vantor
