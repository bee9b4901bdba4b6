// A message queue per thread: other threads post to a thread, which takes its messages one at
// a time in the order they were posted.
//
// A thread owns a queue once it has called CurrentThreadId or TakeMessage; a post to a thread
// without a queue fails. On Windows these are the system's own thread queues, so a message
// posted by another program (PostThreadMessage) arrives as well.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Result.h"

namespace platform {

// The message that ends the main loop: Windows' WM_QUIT, whose number it keeps.
constexpr uint32_t kQuitMessage = 18;

struct ThreadMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// A small number naming the calling thread, never 0, stable for the thread's life. Creates
// the thread's queue.
uint32_t CurrentThreadId();

// Appends a message to the queue of `threadId`. Fails when that thread has no queue, or when
// its queue is full (10,000 messages, Windows' own bound).
Result<> PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The oldest message of the calling thread's queue, removed from it; nothing when the queue
// is empty.
std::optional<ThreadMessage> TakeMessage();

// Forgets the calling thread's queue (messages still queued are dropped). Windows keeps a
// thread's queue for the thread's life: there only the queued messages are dropped.
void ReleaseThreadQueue();

}  // namespace platform
