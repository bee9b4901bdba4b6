// An unnamed manual-reset event with the semantics of a Win32 event: it stays signalled
// until reset and releases every waiter; WaitAny waits on several events at once and
// reports the first signalled one in the order given (as WaitForMultipleObjects does).
//
// Standard C++ only, so it serves every platform build unchanged.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace platform {

class Event {
 public:
  static constexpr int kInfinite = -1;
  static constexpr int kTimeout = -1;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    std::lock_guard lock(m_mutex);
    m_bSignalled = true;
    m_cv.notify_all();
    for (Waiter* w : m_waiters) w->Wake();
  }

  void Reset() {
    std::lock_guard lock(m_mutex);
    m_bSignalled = false;
  }

  bool IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_bSignalled;
  }

  // True when signalled within timeoutMs (kInfinite: no limit).
  bool Wait(int timeoutMs = kInfinite) {
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_bSignalled; };
    if (timeoutMs < 0) {
      m_cv.wait(lock, ready);
      return true;
    }
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }

  // Index of the first signalled event in `events` (earlier ones win when several are
  // signalled), or kTimeout when none is signalled within timeoutMs.
  static int WaitAny(std::initializer_list<Event*> events, int timeoutMs = kInfinite) {
    Waiter waiter;
    for (Event* e : events) e->Attach(&waiter);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int found = kTimeout;
    for (;;) {
      int i = 0;
      for (Event* e : events) {
        if (e->IsSet()) {
          found = i;
          break;
        }
        ++i;
      }
      if (found != kTimeout) break;
      // Attached before the check above, so a Set after it wakes the waiter.
      if (!waiter.Sleep(timeoutMs < 0 ? nullptr : &deadline)) break;
    }
    for (Event* e : events) e->Detach(&waiter);
    return found;
  }

 private:
  // One WaitAny call: woken by any of the events it is attached to.
  class Waiter {
   public:
    void Wake() {
      std::lock_guard lock(m_mutex);
      m_bWoken = true;
      m_cv.notify_one();
    }
    // False when the deadline passed without a wake.
    bool Sleep(const std::chrono::steady_clock::time_point* deadline) {
      std::unique_lock lock(m_mutex);
      auto woken = [this] { return m_bWoken; };
      if (deadline == nullptr)
        m_cv.wait(lock, woken);
      else if (!m_cv.wait_until(lock, *deadline, woken))
        return false;
      m_bWoken = false;
      return true;
    }

   private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bWoken = false;
  };

  void Attach(Waiter* w) {
    std::lock_guard lock(m_mutex);
    m_waiters.push_back(w);
  }
  void Detach(Waiter* w) {
    std::lock_guard lock(m_mutex);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), w), m_waiters.end());
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bSignalled = false;
  std::vector<Waiter*> m_waiters;
};

}  // namespace platform
