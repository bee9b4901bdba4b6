// The thread message queue of Windows itself: PostThreadMessage, PeekMessage with PM_REMOVE,
// TranslateMessage and DispatchMessage. A thread has a queue only once it has called a
// message function, so taking the id touches the queue: a post to the main thread then
// works from the moment the thread's id is known.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

// The header's names are the functions' own; the macros of <windows.h> would rename them.
#undef PostThreadMessage
#undef PeekMessage
#undef WM_QUIT

#include "platform/ThreadMessages.h"

namespace platform {
namespace {

static_assert(WM_QUIT == 0x0012, "the header's WM_QUIT is Windows' own");

void TouchQueue() {
  MSG msg;
  ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

thread_local bool t_bHasQueue = false;

}  // namespace

uint32_t CurrentThreadId() {
  if (!t_bHasQueue) {
    TouchQueue();
    t_bHasQueue = true;
  }
  return static_cast<uint32_t>(::GetCurrentThreadId());
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return ::PostThreadMessageA(static_cast<DWORD>(threadId), message, static_cast<WPARAM>(wParam),
                              static_cast<LPARAM>(lParam)) != FALSE;
}

bool PeekMessage(ThreadMessage& out) {
  t_bHasQueue = true;
  MSG msg;
  if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  // A message for a window of this thread goes to its window procedure; a thread message
  // (no window) passes through both calls unchanged.
  if (msg.message != 0x0012) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  out.message = msg.message;
  out.wParam = static_cast<uintptr_t>(msg.wParam);
  out.lParam = static_cast<intptr_t>(msg.lParam);
  return true;
}

void ReleaseThreadQueue() {
  // Windows keeps a thread's queue for the thread's life; what is still queued is dropped.
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace platform
