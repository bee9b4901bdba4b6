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
  explicit CSpinWait(std::chrono::microseconds limit) : m_Until(std::chrono::steady_clock::now() + limit) {}

  // Pauses a moment; false once the limit has passed. Every few microseconds the core is
  // offered to any other thread that wants it, so that the poll never holds up the thread it
  // waits for on a machine with few cores, and `meanwhile` runs (other work of this thread).
  template <class Fn>
  bool Again(Fn&& meanwhile) {
    if (++m_nRounds % kRoundsPerYield != 0) {
      Pause();
      return true;
    }
    std::this_thread::yield();
    meanwhile();
    return std::chrono::steady_clock::now() < m_Until;
  }
  bool Again() {
    return Again([] {});
  }

 private:
  static constexpr uint32_t kRoundsPerYield = 64;

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  const std::chrono::steady_clock::time_point m_Until;
  uint32_t m_nRounds = 0;
};

}  // namespace vantor
