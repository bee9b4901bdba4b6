// The buffer a page's message is read into, and its share of MAX_PENDING_BYTES: the buffer's
// whole capacity, taken before the buffer grows and given back when it is freed, wherever that
// happens (the page closed, the message handled, dropped at stop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include <boost/beast/core/flat_buffer.hpp>

#include "PendingBytes.h"
#include "Socket.h"

namespace vantor {

// Message buffers this large or larger are the system's own memory.
inline constexpr size_t kSystemBufferSize = 128 * 1024;

// Where message buffers come from: the large ones straight from the system, given back to it
// when freed (TakeBufferMemory), the small ones from the heap, whose free memory is handed
// back after a flood of them (CPendingBytes). So the memory of a flood of messages is the
// system's again once they have been handled or dropped.
template <class T>
class CMessageAllocator {
 public:
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  CMessageAllocator() = default;
  template <class U>
  CMessageAllocator(const CMessageAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < kSystemBufferSize) return std::allocator<T>().allocate(count);
    void* memory = TakeBufferMemory(bytes);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }

  void deallocate(T* memory, size_t count) noexcept {
    const size_t bytes = count * sizeof(T);
    if (bytes < kSystemBufferSize)
      std::allocator<T>().deallocate(memory, count);
    else
      GiveBackBufferMemory(memory, bytes);
  }

  template <class U>
  bool operator==(const CMessageAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const CMessageAllocator<U>&) const noexcept {
    return false;
  }
};

using MessageBytes = boost::beast::basic_flat_buffer<CMessageAllocator<char>>;

class CMessageBuffer {
 public:
  explicit CMessageBuffer(CPendingBytes& pending) : m_pPending(&pending) {}
  ~CMessageBuffer() { Free(); }
  CMessageBuffer(CMessageBuffer&& other) noexcept;
  CMessageBuffer& operator=(CMessageBuffer&& other) noexcept;
  CMessageBuffer(const CMessageBuffer&) = delete;
  CMessageBuffer& operator=(const CMessageBuffer&) = delete;

  enum class Room : uint8_t { Made, OverBound, NoMemory };
  // Makes room for the next read of a message whose reader asks for `wanted` bytes more (the
  // rest of the frame being read; 1536 where the reader cannot tell), growing a full buffer
  // once the bound allows it. `room` is then what the read may append: the buffer never grows
  // behind the count.
  Room MakeRoom(size_t wanted, size_t& room);

  MessageBytes& Bytes() { return m_Buffer; }
  uint64_t Held() const { return m_nHeld; }
  void Free();

 private:
  size_t NextCapacity(size_t wanted) const;

  CPendingBytes* m_pPending;
  MessageBytes m_Buffer;
  uint64_t m_nHeld = 0;  // counted in *m_pPending: m_Buffer's capacity
};

}  // namespace vantor
