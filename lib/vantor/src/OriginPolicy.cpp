#include "OriginPolicy.h"

#include <optional>
#include <utility>

#include "HandshakeRules.h"
#include "platform/Ini.h"
#include "quillet/quillet.h"

namespace vantor {
namespace {

// A page cannot make its question come back sooner than this after a Block or a question
// left unanswered.
constexpr auto kQuietTime = std::chrono::seconds(60);
// A question the service never answered (it should within its seconds) counts as unanswered
// this much later.
constexpr auto kAnswerGrace = std::chrono::seconds(10);
// Questions on the desktop at once, and handshakes waiting for one: a site that opens many
// frames of many names, or many connections, gets no more.
constexpr size_t kMaxOpenQuestions = 4;
constexpr size_t kMaxWaiters = 64;
// New questions in any minute: a site that names itself anew for each frame cannot keep the
// desktop full of them.
constexpr size_t kMaxQuestionsPerMinute = 8;
constexpr auto kQuestionWindow = std::chrono::seconds(60);

std::string Joined(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& item : list) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

std::set<std::string> Askable(const std::vector<std::string>& list) {
  std::set<std::string> out;
  for (const std::string& item : list)
    if (std::optional<std::string> origin = AskableOrigin(item)) out.insert(*origin);
  return out;
}

}  // namespace

const char* RefusalReason(OriginVerdict verdict) {
  switch (verdict) {
    case OriginVerdict::Blocked:
      return "the user blocked it";
    case OriginVerdict::Unaskable:
      return "it is not listed in ALLOWED_ORIGINS, and it is no site the user could be asked about";
    case OriginVerdict::NoDesktop:
      return "there is no desktop to ask the user on";
    case OriginVerdict::Unanswered:
      return "the user has not answered";
    case OriginVerdict::Busy:
      return "too many questions or handshakes wait for the user";
    case OriginVerdict::Allowed:
    case OriginVerdict::Pending:
      break;
  }
  return "";
}

COriginPolicy::COriginPolicy(const Settings& settings, ws_origin_question ask)
    : m_AllowedOrigins(settings.allowedOrigins),
      m_bAnyOrigin(settings.anyOrigin),
      m_nAskSeconds(settings.askSeconds),
      m_sPath(settings.path),
      m_pAsk(ask),
      m_UserAllowed(Askable(settings.userAllowed)),
      m_UserBlocked(Askable(settings.userBlocked)) {
  if (m_pAsk != nullptr) m_AskThread = std::thread([this] { AskLoop(); });
}

COriginPolicy::~COriginPolicy() {
  {
    std::lock_guard lock(m_Lock);
    m_bStopping = true;
  }
  m_AskWake.notify_all();
  if (m_AskThread.joinable()) m_AskThread.join();
}

void COriginPolicy::SetOwnOrigins(std::set<std::string> origins) {
  std::lock_guard lock(m_Lock);
  m_OwnOrigins = std::move(origins);
}

OriginVerdict COriginPolicy::Known(const std::string& origin, Clock::time_point now) {
  if (m_OwnOrigins.count(origin) != 0) return OriginVerdict::Allowed;
  if (m_UserBlocked.count(origin) != 0) return OriginVerdict::Blocked;
  if (m_UserAllowed.count(origin) != 0) return OriginVerdict::Allowed;
  const auto quiet = m_Quiet.find(origin);
  if (quiet != m_Quiet.end() && now < quiet->second) return OriginVerdict::Unanswered;
  return OriginVerdict::Pending;
}

void COriginPolicy::ForgetStale(Clock::time_point now) {
  for (auto it = m_Quiet.begin(); it != m_Quiet.end();) it = now >= it->second ? m_Quiet.erase(it) : std::next(it);
  for (auto it = m_Open.begin(); it != m_Open.end();) {
    if (now - it->second.asked < WaitLimit() + kAnswerGrace) {
      ++it;
      continue;
    }
    // Its handshakes have all given up by now; the origin is not asked again at once.
    log_write(kLogWarning, "vantor::COriginPolicy, no answer came about pages of %s; counted as unanswered", it->first.c_str());
    m_Quiet[it->first] = now + kQuietTime;
    m_OpenIds.erase(it->second.id);
    it = m_Open.erase(it);
  }
}

OriginVerdict COriginPolicy::Decide(std::string_view origin, Waiter waiter) {
  if (m_bAnyOrigin || IsOriginListed(origin, m_AllowedOrigins)) return OriginVerdict::Allowed;
  const std::optional<std::string> askable = AskableOrigin(origin);
  if (!askable) return OriginVerdict::Unaskable;
  std::lock_guard lock(m_Lock);
  const Clock::time_point now = Clock::now();
  ForgetStale(now);
  const OriginVerdict known = Known(*askable, now);
  if (known != OriginVerdict::Pending) return known;
  return AwaitAnswer(*askable, now, std::move(waiter));
}

OriginVerdict COriginPolicy::AwaitAnswer(const std::string& origin, Clock::time_point now, Waiter waiter) {
  if (m_pAsk == nullptr) return OriginVerdict::NoDesktop;
  if (auto open = m_Open.find(origin); open != m_Open.end()) {
    if (open->second.waiters.size() >= kMaxWaiters) return OriginVerdict::Busy;
    open->second.waiters.push_back(std::move(waiter));
    return OriginVerdict::Pending;
  }
  while (!m_Asked.empty() && now - m_Asked.front() >= kQuestionWindow) m_Asked.pop_front();
  if (m_Open.size() >= kMaxOpenQuestions || m_Asked.size() >= kMaxQuestionsPerMinute) return OriginVerdict::Busy;
  m_Asked.push_back(now);
  const uint32_t id = m_nNextId++;
  Question& question = m_Open[origin];
  question.id = id;
  question.asked = now;
  question.waiters.push_back(std::move(waiter));
  m_OpenIds[id] = origin;
  m_ToAsk.emplace_back(origin, id);
  m_AskWake.notify_one();
  log_write(kLogInfo, "vantor::COriginPolicy::Decide, asking the user about pages of %s (question %u)", origin.c_str(), id);
  return OriginVerdict::Pending;
}

OriginState COriginPolicy::StateOf(std::string_view origin) {
  if (m_bAnyOrigin || IsOriginListed(origin, m_AllowedOrigins)) return OriginState::Allowed;
  const std::optional<std::string> askable = AskableOrigin(origin);
  if (!askable) return OriginState::Refused;
  std::lock_guard lock(m_Lock);
  const Clock::time_point now = Clock::now();
  ForgetStale(now);
  switch (Known(*askable, now)) {
    case OriginVerdict::Blocked:
      return OriginState::Blocked;
    case OriginVerdict::Allowed:
      return OriginState::Allowed;
    case OriginVerdict::Unanswered:
      return OriginState::Pending;
    default:
      if (m_Open.count(*askable) != 0) return OriginState::Pending;
      // Without a question function nobody is ever asked.
      return m_pAsk != nullptr ? OriginState::Unknown : OriginState::Refused;
  }
}

bool COriginPolicy::Answer(uint32_t questionId, int32_t answer) {
  std::string origin;
  Question question;
  OriginVerdict verdict;
  {
    std::lock_guard lock(m_Lock);
    const auto id = m_OpenIds.find(questionId);
    if (id == m_OpenIds.end()) return false;
    origin = id->second;
    m_OpenIds.erase(id);
    const auto open = m_Open.find(origin);
    question = std::move(open->second);
    m_Open.erase(open);
    const Clock::time_point now = Clock::now();
    if (answer == WS_ORIGIN_ALLOW) {
      verdict = OriginVerdict::Allowed;
      m_UserAllowed.insert(origin);
    } else if (answer == WS_ORIGIN_BLOCK) {
      verdict = OriginVerdict::Blocked;
      m_UserBlocked.insert(origin);
      m_Quiet[origin] = now + kQuietTime;
    } else if (answer == WS_ORIGIN_NO_DESKTOP) {
      verdict = OriginVerdict::NoDesktop;
    } else {
      verdict = OriginVerdict::Unanswered;
      m_Quiet[origin] = now + kQuietTime;
    }
  }
  switch (verdict) {
    case OriginVerdict::Allowed:
      log_write(kLogInfo, "vantor::COriginPolicy::Answer, the user allowed pages of %s", origin.c_str());
      Store("ALLOWED", origin);
      break;
    case OriginVerdict::Blocked:
      log_write(kLogWarning, "vantor::COriginPolicy::Answer, the user blocked pages of %s", origin.c_str());
      Store("BLOCKED", origin);
      break;
    case OriginVerdict::NoDesktop:
      log_write(kLogWarning, "vantor::COriginPolicy::Answer, no desktop to ask the user about pages of %s on; refused",
                origin.c_str());
      break;
    default:
      log_write(kLogWarning, "vantor::COriginPolicy::Answer, the user did not answer about pages of %s within %d s",
                origin.c_str(), m_nAskSeconds);
      break;
  }
  for (const Waiter& waiter : question.waiters) waiter(verdict);
  return true;
}

// The answer joins its list as the file holds it now (an administrator may have changed it
// since the start). When it cannot be written it still holds until the service stops.
void COriginPolicy::Store(const char* key, const std::string& origin) {
  std::lock_guard lock(m_StoreLock);
  std::vector<std::string> list = ReadOriginList(m_sPath, key);
  if (!IsOriginListed(origin, list)) list.push_back(origin);
  if (platform::IniWriteString(m_sPath, "Origins", key, Joined(list)))
    log_write(kLogInfo, "vantor::COriginPolicy::Store, %s stored in [Origins] %s of %s", origin.c_str(), key, m_sPath.c_str());
  else
    log_write(kLogError, "vantor::COriginPolicy::Store, cannot store %s in [Origins] %s of %s; it holds until the service stops",
              origin.c_str(), key, m_sPath.c_str());
}

void COriginPolicy::AskLoop() {
  std::unique_lock lock(m_Lock);
  for (;;) {
    m_AskWake.wait(lock, [this] { return m_bStopping || !m_ToAsk.empty(); });
    if (m_bStopping) return;
    const auto [origin, id] = std::move(m_ToAsk.front());
    m_ToAsk.pop_front();
    lock.unlock();
    m_pAsk(origin.c_str(), id, m_nAskSeconds);
    lock.lock();
  }
}

}  // namespace vantor
