// A connection's outgoing WebSocket frames, from any thread. A thread that hands a message
// over while nothing waits before it writes the frame to the socket itself (plain ws), with
// one send and no other thread woken; what the socket does not take at once, and whatever
// comes while the connection's I/O thread writes, waits here for that thread, which writes
// everything waiting in one gathered write. Beast's own frames (pongs, pings, the close
// frame) come through here too (COutboxStream), so that frames never interleave.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "Registry.h"
#include "Socket.h"

namespace vantor {

class COutbox {
 public:
  using Handle = RawSocket;

  // What became of a frame handed over.
  enum class Result : uint8_t {
    Sent,         // written to the socket whole
    Waiting,      // queued: the write under way takes it, or the WebSocket is not open yet
    StartWriter,  // queued: the caller starts the I/O thread's writer (TakeWrite)
    Refused,      // not queued: the connection takes no messages now (not open, closing, failed)
    OverLimit,    // not queued: more than the limit would wait; the connection must be dropped
  };

  explicit COutbox(uint64_t limit) : m_nLimit(limit) {}
  COutbox(const COutbox&) = delete;
  COutbox& operator=(const COutbox&) = delete;

  // Any thread: a message as one binary frame. `flush` false: queued only, for the caller's
  // Flush once it has handed over the rest of a burst.
  Result PushMessage(const SharedMessage& message, bool flush);
  Result Flush();
  // The I/O thread: bytes that Beast writes itself, whole frames. After a close frame no
  // message is taken any more.
  Result PushControl(SharedMessage bytes);

  // The I/O thread, as the connection goes: messages wait from the upgrade's answer on
  // (Hold) and go out once the WebSocket is open (Open; `direct` is the socket's handle, or
  // kNoHandle where only the I/O thread may write, as over TLS). Close refuses messages from
  // now on; what waits still goes. Fail (a failed write, a closed transport) forgets
  // everything but the frames of a write under way and writes nothing more; the handle is
  // no longer used once it returns, so the socket may be closed after it.
  static constexpr Handle kNoHandle = kNoSocket;
  void Hold();
  Result Open(Handle direct);
  void Close();
  void Fail();
  // Forgets the messages that wait, except what is being written (Beast's frames stay).
  void DropMessages();

  // The I/O thread's writer: the buffers of what waits (a gathered write of up to
  // kMaxGather frames), or false when nothing does (the writer ends; so does it after Fail).
  bool TakeWrite(std::vector<boost::asio::const_buffer>& buffers);
  // That write has ended with `bytes` written; returns the messages completed by it.
  size_t Written(size_t bytes);
  // Nothing waits and nobody writes (or the outbox has failed): a close may go on.
  bool Drained() const;
  bool Failed() const;

 private:
  struct Frame {
    SharedMessage bytes;
    std::array<uint8_t, 10> header{};
    uint8_t headerSize = 0;  // 0: Beast's own bytes, framed already
    size_t done = 0;         // of header and bytes together, written already
    size_t Size() const { return headerSize + bytes->size(); }
  };
  enum class State : uint8_t { Http, Held, Open, Closed, Failed };

  Result Push(Frame frame, bool flush);
  Result Kick();
  void FailLocked();
  size_t Gather(boost::asio::const_buffer* buffers, size_t& count) const;
  size_t Advance(size_t bytes);

  static constexpr size_t kMaxBuffers = kMaxSendParts;
  static constexpr size_t kMaxGather = kMaxBuffers / 2;  // a frame's header and its bytes
  const uint64_t m_nLimit;
  mutable std::mutex m_Lock;
  std::deque<Frame> m_Frames;
  uint64_t m_nWaitingBytes = 0;  // of m_Frames, not yet written
  size_t m_nInUse = 0;           // the first frames, in the I/O thread's write under way
  bool m_bWriting = false;       // the I/O thread's writer runs: nobody else writes
  State m_nState = State::Http;
  Handle m_hDirect = kNoHandle;
};

}  // namespace vantor
