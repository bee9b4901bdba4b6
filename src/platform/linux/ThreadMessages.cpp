/*
 * Gives a thread a numbered message queue, made when it first asks for its id or takes a message.
 * Posters look the queue up by id in a locked registry, then append under the queue's own lock;
 * the owner takes the oldest message without waiting.
 */
#include "platform/ThreadMessages.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

// Windows caps a thread's queue at 10,000 messages; past that, posting fails.
constexpr size_t kQueueLimit = 10000;

struct Queue {
  std::mutex mutex;
  std::deque<ThreadMessage> messages;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;
  uint32_t nextId = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

struct ThisThread {
  uint32_t id = 0;
  std::shared_ptr<Queue> queue;
};
thread_local ThisThread t_stThis;

// Hands out shared ownership, so a queue released by its thread stays valid while a poster still
// uses it.
std::shared_ptr<Queue> queueOf(uint32_t threadId) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.queues.find(threadId);
  return it == r.queues.end() ? nullptr : it->second;
}

}  // namespace

uint32_t CurrentThreadId() {
  if (t_stThis.id == 0) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Ids start at 1 because 0 marks a thread without a queue.
    t_stThis.id = r.nextId++;
    t_stThis.queue = std::make_shared<Queue>();
    r.queues[t_stThis.id] = t_stThis.queue;
  }
  return t_stThis.id;
}

Result<> PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto queue = queueOf(threadId);
  // Short texts: a failed post must not need memory of its own.
  if (!queue) return Error{Error::Kind::NotFound, 0, "no queue"};
  std::lock_guard lock(queue->mutex);
  if (queue->messages.size() >= kQueueLimit) return Error{Error::Kind::Failed, 0, "queue full"};
  queue->messages.push_back({message, wParam, lParam});
  return {};
}

std::optional<ThreadMessage> TakeMessage() {
  if (t_stThis.id == 0) CurrentThreadId();
  std::lock_guard lock(t_stThis.queue->mutex);
  if (t_stThis.queue->messages.empty()) return std::nullopt;
  const ThreadMessage oldest = t_stThis.queue->messages.front();
  t_stThis.queue->messages.pop_front();
  return oldest;
}

// Later lookups of this id give NotFound and messages still queued are lost; a thread that asks
// again gets a new id.
void ReleaseThreadQueue() {
  if (t_stThis.id == 0) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.queues.erase(t_stThis.id);
  t_stThis = {};
}

}  // namespace platform
