#include "Outbox.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "Socket.h"

namespace vantor {
namespace {

// A server's frame is never masked: FIN, the binary opcode, then the length in 7, 16 or
// 64 bits, most significant byte first.
constexpr uint8_t kFinalBinary = 0x82;
constexpr uint8_t kOpcodeMask = 0x0f;
constexpr uint8_t kOpcodeClose = 0x08;

void PutHeader(std::array<uint8_t, 10>& header, uint8_t& size, uint64_t length) {
  header[0] = kFinalBinary;
  if (length < 126) {
    header[1] = static_cast<uint8_t>(length);
    size = 2;
  } else if (length <= 0xffff) {
    header[1] = 126;
    header[2] = static_cast<uint8_t>(length >> 8);
    header[3] = static_cast<uint8_t>(length);
    size = 4;
  } else {
    header[1] = 127;
    for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<uint8_t>(length >> (56 - 8 * i));
    size = 10;
  }
}

}  // namespace

COutbox::Result COutbox::PushMessage(const SharedMessage& message, bool flush) {
  Frame frame;
  frame.bytes = message;
  PutHeader(frame.header, frame.headerSize, message->size());
  std::lock_guard lock(m_Lock);
  if (m_nState != State::Held && m_nState != State::Open) return Result::Refused;
  return Push(std::move(frame), flush);
}

COutbox::Result COutbox::PushControl(SharedMessage bytes) {
  const bool close = !bytes->empty() && ((*bytes)[0] & kOpcodeMask) == kOpcodeClose;
  Frame frame;
  frame.bytes = std::move(bytes);
  std::lock_guard lock(m_Lock);
  if (m_nState != State::Open && m_nState != State::Closed) return Result::Refused;
  if (close) m_nState = State::Closed;
  return Push(std::move(frame), true);
}

COutbox::Result COutbox::Flush() {
  std::lock_guard lock(m_Lock);
  if (m_bWriting || m_Frames.empty() || (m_nState != State::Open && m_nState != State::Closed))
    return Result::Waiting;
  return Kick();
}

// Under the lock.
COutbox::Result COutbox::Push(Frame frame, bool flush) {
  const size_t size = frame.Size();
  if (m_nWaitingBytes + size > m_nLimit) {
    FailLocked();
    return Result::OverLimit;
  }
  m_Frames.push_back(std::move(frame));
  m_nWaitingBytes += size;
  if (m_nState == State::Held || m_bWriting || !flush) return Result::Waiting;
  return Kick();
}

// Under the lock, with frames waiting and no writer: the calling thread writes what the
// socket takes now; the I/O thread is asked for the rest.
COutbox::Result COutbox::Kick() {
  if (m_hDirect != kNoHandle) {
    std::array<boost::asio::const_buffer, kMaxBuffers> buffers;
    size_t count = 0;
    Gather(buffers.data(), count);
    const ptrdiff_t sent = SendNow(m_hDirect, buffers.data(), count);
    if (sent < 0) {
      // The page is gone: its reads end the connection.
      FailLocked();
      return Result::Refused;
    }
    Advance(static_cast<size_t>(sent));
    if (m_Frames.empty()) return Result::Sent;
  }
  m_bWriting = true;
  return Result::StartWriter;
}

void COutbox::Hold() {
  std::lock_guard lock(m_Lock);
  if (m_nState == State::Http) m_nState = State::Held;
}

COutbox::Result COutbox::Open(Handle direct) {
  std::lock_guard lock(m_Lock);
  if (m_nState != State::Held) return Result::Refused;
  m_nState = State::Open;
  m_hDirect = direct;
  if (m_Frames.empty() || m_bWriting) return Result::Waiting;
  return Kick();
}

void COutbox::Close() {
  std::lock_guard lock(m_Lock);
  if (m_nState == State::Held || m_nState == State::Open) m_nState = State::Closed;
}

void COutbox::Fail() {
  std::lock_guard lock(m_Lock);
  FailLocked();
}

void COutbox::FailLocked() {
  m_nState = State::Failed;
  m_hDirect = kNoHandle;
  m_Frames.resize(std::min(m_Frames.size(), m_nInUse));
  m_nWaitingBytes = 0;
  for (const Frame& f : m_Frames) m_nWaitingBytes += f.Size() - f.done;
}

void COutbox::DropMessages() {
  std::lock_guard lock(m_Lock);
  const auto from = m_Frames.begin() + static_cast<ptrdiff_t>(std::min(m_Frames.size(), m_nInUse));
  const auto kept = std::remove_if(from, m_Frames.end(), [](const Frame& f) { return f.headerSize != 0 && f.done == 0; });
  for (auto it = kept; it != m_Frames.end(); ++it) m_nWaitingBytes -= it->Size();
  m_Frames.erase(kept, m_Frames.end());
}

bool COutbox::TakeWrite(std::vector<boost::asio::const_buffer>& buffers) {
  buffers.clear();
  std::lock_guard lock(m_Lock);
  if (m_nState == State::Failed || m_Frames.empty()) {
    m_bWriting = false;
    m_nInUse = 0;
    return false;
  }
  buffers.resize(kMaxBuffers);
  size_t count = 0;
  m_nInUse = Gather(buffers.data(), count);
  buffers.resize(count);
  return true;
}

size_t COutbox::Written(size_t bytes) {
  std::lock_guard lock(m_Lock);
  m_nInUse = 0;
  if (m_nState == State::Failed) {
    m_Frames.clear();
    m_nWaitingBytes = 0;
    return 0;
  }
  return Advance(bytes);
}

bool COutbox::Drained() const {
  std::lock_guard lock(m_Lock);
  return m_nState == State::Failed || (m_Frames.empty() && !m_bWriting);
}

bool COutbox::Failed() const {
  std::lock_guard lock(m_Lock);
  return m_nState == State::Failed;
}

// Under the lock: the unwritten bytes of the first frames as `count` buffers (room for
// kMaxBuffers); returns how many frames they cover.
size_t COutbox::Gather(boost::asio::const_buffer* buffers, size_t& count) const {
  size_t frames = 0;
  for (; frames < m_Frames.size() && frames < kMaxGather; ++frames) {
    const Frame& f = m_Frames[frames];
    if (f.done < f.headerSize) buffers[count++] = boost::asio::buffer(f.header.data() + f.done, f.headerSize - f.done);
    const size_t from = f.done > f.headerSize ? f.done - f.headerSize : 0;
    if (from < f.bytes->size()) buffers[count++] = boost::asio::buffer(f.bytes->data() + from, f.bytes->size() - from);
  }
  return frames;
}

// Under the lock: `bytes` of the first frames are written; returns the frames completed.
size_t COutbox::Advance(size_t bytes) {
  size_t completed = 0;
  while (bytes > 0 && !m_Frames.empty()) {
    Frame& f = m_Frames.front();
    const size_t left = f.Size() - f.done;
    if (bytes < left) {
      f.done += bytes;
      m_nWaitingBytes -= bytes;
      break;
    }
    bytes -= left;
    m_nWaitingBytes -= left;
    m_Frames.pop_front();
    ++completed;
  }
  return completed;
}

}  // namespace vantor
