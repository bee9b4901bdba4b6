#include "MessageBuffer.h"

#include <algorithm>
#include <new>
#include <utility>

#include <boost/asio/buffer.hpp>

#include "MessageCheck.h"

namespace vantor {
namespace {

// What the WebSocket reader asks for when it cannot tell the rest of a frame (a message's first
// read, a frame that is not the message's last). Less than this is the exact end of the message.
constexpr size_t kUnknownRest = 1536;
// A full buffer grows by this much where twice its size is less, so that a message does not go
// through many small steps; a frame header or length field that claims a large message still
// holds little of the bound until its bytes arrive: twice what the page sent, and this.
constexpr size_t kGrowthStep = 64 * 1024;

}  // namespace

CMessageBuffer::CMessageBuffer(CMessageBuffer&& other) noexcept
    : m_pPending(other.m_pPending), m_Buffer(std::move(other.m_Buffer)), m_nHeld(std::exchange(other.m_nHeld, 0)) {}

CMessageBuffer& CMessageBuffer::operator=(CMessageBuffer&& other) noexcept {
  if (this != &other) {
    Free();
    m_pPending = other.m_pPending;
    m_Buffer = std::move(other.m_Buffer);
    m_nHeld = std::exchange(other.m_nHeld, 0);
  }
  return *this;
}

void CMessageBuffer::Free() {
  if (m_Buffer.capacity() != 0) {
    m_Buffer.clear();
    m_Buffer.shrink_to_fit();
  }
  const uint64_t held = std::exchange(m_nHeld, 0);
  m_pPending->Release(held, held > kUnknownRest && held < kSystemBufferSize);
}

// A full buffer grows to twice its size at least, so that copying stays linear in the message
// however it is cut into frames; but no further than where the message ends, as far as that
// is known: the reader names the end of the last frame when it is near, and the message's
// header claims a size (a page that claims too little only makes the buffer grow again).
size_t CMessageBuffer::NextCapacity(size_t wanted) const {
  const size_t size = m_Buffer.size();
  if (wanted < kUnknownRest) return size + wanted;
  const size_t least = size + std::min(wanted, kGrowthStep);
  const size_t doubled = std::max(2 * size, least);
  const uint64_t claimed = ClaimedSize(static_cast<const uint8_t*>(m_Buffer.data().data()), size);
  if (claimed <= size) return doubled;
  return static_cast<size_t>(std::min<uint64_t>(doubled, std::max<uint64_t>(claimed, least)));
}

CMessageBuffer::Room CMessageBuffer::MakeRoom(size_t wanted, size_t& room) {
  wanted = std::max<size_t>(wanted, 1);
  const size_t size = m_Buffer.size();
  const size_t capacity = m_Buffer.capacity();
  // What room there is is read into first: a buffer holds no more than it has needed.
  if (capacity > size) {
    room = capacity - size;
    return Room::Made;
  }
  // The old buffer is counted until the new one replaces it; for the moment of the copy both
  // exist, which the count leaves out (one buffer at a time per I/O thread).
  const size_t next = NextCapacity(wanted);
  const uint64_t more = next - m_nHeld;
  if (!m_pPending->Reserve(more)) return Room::OverBound;
  try {
    // A new buffer of exactly `next` bytes: flat_buffer's own growth would choose its size.
    MessageBytes grown;
    grown.reserve(next);
    grown.commit(boost::asio::buffer_copy(grown.prepare(size), m_Buffer.data()));
    m_Buffer = std::move(grown);
    m_nHeld = next;
  } catch (const std::bad_alloc&) {
    m_pPending->Release(more, false);
    return Room::NoMemory;
  }
  room = m_Buffer.capacity() - size;
  return Room::Made;
}

}  // namespace vantor
