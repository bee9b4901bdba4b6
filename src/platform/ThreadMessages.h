// A per-thread message queue with the semantics of PostThreadMessage / PeekMessage.
//
// A thread owns a queue once it has called CurrentThreadId or PeekMessage; PostThreadMessage
// to a thread without a queue fails. On Windows these are the system's own thread queues.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint32_t WM_QUIT = 18;

struct ThreadMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// A small number naming the calling thread, never 0, stable for the thread's life. Creates
// the thread's queue.
uint32_t CurrentThreadId();

// Appends a message to the queue of `threadId`. False when that thread has no queue or
// its queue is full.
bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Takes the oldest message of the calling thread's queue, removing it. False when empty.
bool PeekMessage(ThreadMessage& out);

// Forgets the calling thread's queue (messages still queued are dropped). Windows keeps a
// thread's queue for the thread's life: there only the queued messages are dropped.
void ReleaseThreadQueue();

}  // namespace platform
