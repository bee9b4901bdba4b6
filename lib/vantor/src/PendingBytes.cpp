#include "PendingBytes.h"

#include "Socket.h"

namespace vantor {
namespace {

// The heap's free memory goes back to the system once this much of lingering blocks has been
// freed and most of what the messages held at their peak is gone: after a flood of mid-sized
// messages, not for every one of a steady stream.
constexpr uint64_t kReturnAfter = 16ull * 1024 * 1024;
constexpr uint64_t kPeakShare = 4;

}  // namespace

bool CPendingBytes::Reserve(uint64_t bytes) {
  uint64_t held = m_nHeld.load();
  do {
    if (bytes > m_nLimit || held > m_nLimit - bytes) return false;
  } while (!m_nHeld.compare_exchange_weak(held, held + bytes));
  const uint64_t now = held + bytes;
  uint64_t peak = m_nPeak.load();
  while (now > peak && !m_nPeak.compare_exchange_weak(peak, now)) {
  }
  return true;
}

void CPendingBytes::Release(uint64_t bytes, bool lingers) {
  if (bytes == 0) return;
  const uint64_t held = m_nHeld -= bytes;
  if (!lingers || (m_nHeapFreed += bytes) < kReturnAfter || held > m_nPeak.load() / kPeakShare) return;
  if (m_nHeapFreed.exchange(0) < kReturnAfter) return;  // another thread has just done it
  m_nPeak = held;
  ReturnFreedMemory();
}

}  // namespace vantor
