// The delivery thread: hands received messages to the service's callback one at a time,
// in arrival order across all connections, away from the network threads, so that a
// handler that blocks (a modal dialog) holds up delivery only, never pings or writes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "vantor/vantor.h"

namespace vantor {

// The connection a message came from; told when its message has been handled, so that it
// can read again once it is back under its inbound bound.
class IInboundSource {
 public:
  virtual ~IInboundSource() = default;
  virtual uint32_t Id() const = 0;
  virtual void OnDelivered(uint64_t held) = 0;
};

struct Inbound {
  std::shared_ptr<IInboundSource> source;
  std::shared_ptr<void> owner;  // keeps data alive
  uint8_t* data = nullptr;
  size_t size = 0;
  uint64_t held = 0;        // what its buffer holds of MAX_PENDING_BYTES, released with it
  bool incomplete = false;  // shorter than its header or its length field: for the flag only
};

class CDeliveryQueue {
 public:
  // `incomplete` may be null: messages cut short then are not handed over at all.
  CDeliveryQueue(ws_callback callback, ws_incomplete_callback incomplete);
  ~CDeliveryQueue();
  CDeliveryQueue(const CDeliveryQueue&) = delete;
  CDeliveryQueue& operator=(const CDeliveryQueue&) = delete;

  bool TakesIncomplete() const { return m_pIncomplete != nullptr; }

  void Start();
  void Push(Inbound message);
  // Forgets messages not yet handed over (at stop: their pages are going away).
  void DropPending();
  // Ends the thread after the message being handled, if any, and waits for it.
  void Stop();

 private:
  void Run();
  void AwaitNext(std::unique_lock<std::mutex>& lock);

  ws_callback m_pCallback;
  ws_incomplete_callback m_pIncomplete;
  const std::chrono::microseconds m_NextWait;  // how long the delivery thread polls (NextWait)
  std::mutex m_Lock;
  std::condition_variable m_Wake;
  std::deque<Inbound> m_Queue;
  // Messages ever queued. Changed under m_Lock, read without it by the delivery thread while
  // it polls for the next message.
  std::atomic<uint64_t> m_nPushed{0};
  bool m_bStopping = false;
  std::chrono::steady_clock::time_point m_LastPushAt;  // under m_Lock
  bool m_bLastWaitShort = false;  // the delivery thread's own
  std::thread m_hThread;
};

}  // namespace vantor
