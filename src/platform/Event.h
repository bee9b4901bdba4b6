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

class CEvent {
 public:
  static constexpr int kInfinite = -1;
  static constexpr int kTimeout = -1;

  CEvent() = default;
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set() {
    std::lock_guard lock(m_Mutex);
    m_bSignalled = true;
    m_Cv.notify_all();
    for (CWaiter* w : m_Waiters) w->Wake();
  }

  void Reset() {
    std::lock_guard lock(m_Mutex);
    m_bSignalled = false;
  }

  bool IsSet() const {
    std::lock_guard lock(m_Mutex);
    return m_bSignalled;
  }

  // True when signalled within timeoutMs (kInfinite: no limit).
  bool Wait(int timeoutMs = kInfinite) {
    std::unique_lock lock(m_Mutex);
    auto ready = [this] { return m_bSignalled; };
    if (timeoutMs < 0) {
      m_Cv.wait(lock, ready);
      return true;
    }
    return m_Cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }

  // Index of the first signalled event in `events` (earlier ones win when several are
  // signalled), or kTimeout when none is signalled within timeoutMs.
  static int WaitAny(std::initializer_list<CEvent*> events, int timeoutMs = kInfinite) {
    CWaiter waiter;
    for (CEvent* e : events) e->Attach(&waiter);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int found = kTimeout;
    for (;;) {
      int i = 0;
      for (CEvent* e : events) {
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
    for (CEvent* e : events) e->Detach(&waiter);
    return found;
  }

 private:
  // One WaitAny call: woken by any of the events it is attached to.
  class CWaiter {
   public:
    void Wake() {
      std::lock_guard lock(m_Mutex);
      m_bWoken = true;
      m_Cv.notify_one();
    }
    // False when the deadline passed without a wake.
    bool Sleep(const std::chrono::steady_clock::time_point* deadline) {
      std::unique_lock lock(m_Mutex);
      auto woken = [this] { return m_bWoken; };
      if (deadline == nullptr)
        m_Cv.wait(lock, woken);
      else if (!m_Cv.wait_until(lock, *deadline, woken))
        return false;
      m_bWoken = false;
      return true;
    }

   private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_bWoken = false;
  };

  void Attach(CWaiter* w) {
    std::lock_guard lock(m_Mutex);
    m_Waiters.push_back(w);
  }
  void Detach(CWaiter* w) {
    std::lock_guard lock(m_Mutex);
    m_Waiters.erase(std::remove(m_Waiters.begin(), m_Waiters.end(), w), m_Waiters.end());
  }

  mutable std::mutex m_Mutex;
  std::condition_variable m_Cv;
  bool m_bSignalled = false;
  std::vector<CWaiter*> m_Waiters;
};

}  // namespace platform
