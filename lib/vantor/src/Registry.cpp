#include "Registry.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace vantor::registry {
namespace {

struct CState {
  std::mutex m_Lock;
  std::unordered_map<uint32_t, std::weak_ptr<IConnection>> m_Connections;
  bool m_bRefusing = false;
};

// Never destroyed: pen and main threads may still call ws_send while the process exits.
CState& State() {
  static CState* state = new CState;
  return *state;
}

std::atomic<uint64_t> g_nNextId{1};

// Connections are posted to while the lock is held, so that a run ending cannot destroy
// their I/O context in between (Clear takes the same lock). The strong references are
// released after the lock, because a connection's destructor takes the lock to remove itself.
// `refused`, when given, is set (and nothing done) while sends are refused; `refuseAfter`
// starts refusing in the same hold of the lock.
template <class Fn>
std::vector<std::shared_ptr<IConnection>> ForEachLocked(Fn&& fn, bool* refused = nullptr, bool refuseAfter = false) {
  std::vector<std::shared_ptr<IConnection>> held;
  CState& state = State();
  std::lock_guard lock(state.m_Lock);
  if (refused != nullptr && state.m_bRefusing) {
    *refused = true;
    return held;
  }
  if (refuseAfter) state.m_bRefusing = true;
  held.reserve(state.m_Connections.size());
  for (auto& [id, weak] : state.m_Connections) {
    if (auto connection = weak.lock()) {
      fn(*connection);
      held.push_back(std::move(connection));
    }
  }
  return held;
}

}  // namespace

uint32_t NewConnectionId() {
  uint64_t id = g_nNextId.fetch_add(1);
  if (id > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(id);
}

void Add(uint32_t id, std::weak_ptr<IConnection> connection) {
  CState& state = State();
  std::lock_guard lock(state.m_Lock);
  state.m_Connections[id] = std::move(connection);
}

void Remove(uint32_t id) {
  CState& state = State();
  std::lock_guard lock(state.m_Lock);
  state.m_Connections.erase(id);
}

void AcceptSends() {
  CState& state = State();
  std::lock_guard lock(state.m_Lock);
  state.m_bRefusing = false;
}

void RefuseSends() {
  CState& state = State();
  std::lock_guard lock(state.m_Lock);
  state.m_bRefusing = true;
}

bool SendToAll(const SharedMessage& message, bool flush) {
  bool refused = false;
  ForEachLocked([&](IConnection& c) { c.Send(message, flush); }, &refused);
  return !refused;
}

namespace {

// Calls `fn` on the live connection `id` under the lock (see ForEachLocked); false when
// there is none, or when sends are refused and `refusable`.
template <class Fn>
bool WithConnection(uint32_t id, bool refusable, Fn&& fn) {
  std::shared_ptr<IConnection> connection;
  {
    CState& state = State();
    std::lock_guard lock(state.m_Lock);
    if (refusable && state.m_bRefusing) return false;
    auto it = state.m_Connections.find(id);
    if (it == state.m_Connections.end()) return false;
    connection = it->second.lock();
    if (!connection) return false;
    fn(*connection);
  }
  return true;
}

}  // namespace

bool SendTo(uint32_t id, const SharedMessage& message, bool flush) {
  return WithConnection(id, true, [&](IConnection& c) { c.Send(message, flush); });
}

// Also while sends are refused: what was accepted before goes out.
void FlushAll() {
  ForEachLocked([](IConnection& c) { c.Flush(); });
}

void Flush(uint32_t id) {
  WithConnection(id, false, [](IConnection& c) { c.Flush(); });
}

void CloseAll() {
  ForEachLocked([](IConnection& c) { c.Close(); }, nullptr, true);
}

void Clear() {
  std::unordered_map<uint32_t, std::weak_ptr<IConnection>> old;
  CState& state = State();
  std::lock_guard lock(state.m_Lock);
  old.swap(state.m_Connections);
}

}  // namespace vantor::registry
