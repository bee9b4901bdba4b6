// MAX_PENDING_BYTES: the memory that pages' messages hold on the way in, every page counted
// together, from the first byte read to the end of the message's handling. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantor {

class CPendingBytes {
 public:
  explicit CPendingBytes(uint64_t limit) : m_nLimit(limit) {}
  CPendingBytes(const CPendingBytes&) = delete;
  CPendingBytes& operator=(const CPendingBytes&) = delete;

  // Counts `bytes` more; false, with nothing counted, when the sum would pass the limit.
  bool Reserve(uint64_t bytes);
  // Called once those bytes have been freed; `lingers`: they were a heap block of the size
  // that stays in the heap's free lists (not a system block, nor a small one that the next
  // message takes again).
  void Release(uint64_t bytes, bool lingers);

  uint64_t Limit() const { return m_nLimit; }

 private:
  const uint64_t m_nLimit;
  std::atomic<uint64_t> m_nHeld{0};
  // Since the heap's free memory was last handed back to the system: the most held, and
  // what lingering blocks have freed.
  std::atomic<uint64_t> m_nPeak{0};
  std::atomic<uint64_t> m_nHeapFreed{0};
};

}  // namespace vantor
