// A short wait by polling, for work that another thread is about to hand over. A thread that
// sleeps in the kernel instead costs the other thread a wake-up call and itself the time the
// kernel takes to run it again (tens of microseconds on a virtual machine, where an idle core
// halts), which is more than a command takes to handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace vantor {

class CSpinWait {
 public:
  explicit CSpinWait(std::chrono::microseconds limit) : m_Until(Now() + limit), m_LastLook(Now()) {}

  // False while this thread has lately found the cores taken: polling then only keeps the
  // threads it waits for, and the pages' own, from a core.
  static bool Worthwhile() { return Now() >= t_NoPollUntil; }

  // Pauses a moment; false once the limit has passed, or once the thread finds it has been
  // off its core meanwhile (other threads want the cores: see Worthwhile). Every few
  // microseconds the core is offered to any other thread that wants it and `meanwhile` runs
  // (other work of this thread).
  template <class Fn>
  bool Again(Fn&& meanwhile) {
    if (++m_nRounds % kRoundsPerYield != 0) {
      Pause();
      return true;
    }
    std::this_thread::yield();
    meanwhile();
    const auto now = Now();
    if (now - m_LastLook > kOffCore) {
      t_NoPollUntil = now + kNoPollTime;
      return false;
    }
    m_LastLook = now;
    return now < m_Until;
  }
  bool Again() {
    return Again([] {});
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kRoundsPerYield = 64;
  // A round takes a few microseconds; one that took this long was not on the core for longer
  // than a virtual machine's host takes it away now and then (a bound as low as 50 us would
  // stop the polls for those preemptions alone on a busy host, and one page's round trips
  // would lose a third of their rate).
  static constexpr auto kOffCore = std::chrono::microseconds(300);
  static constexpr auto kNoPollTime = std::chrono::milliseconds(100);

  static Clock::time_point Now() { return Clock::now(); }

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  static inline thread_local Clock::time_point t_NoPollUntil{};
  const Clock::time_point m_Until;
  Clock::time_point m_LastLook;
  uint32_t m_nRounds = 0;
};

}  // namespace vantor
