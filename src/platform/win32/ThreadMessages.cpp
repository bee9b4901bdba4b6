// The thread message queue of Windows itself: PostThreadMessage, PeekMessage with PM_REMOVE,
// TranslateMessage and DispatchMessage. A thread has a queue only once it has called a
// message function, so taking the id touches the queue: a post to the main thread then
// works from the moment the thread's id is known.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/ThreadMessages.h"

namespace platform {
namespace {

static_assert(kQuitMessage == WM_QUIT, "the quit message is Windows' own");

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

Result<> PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (::PostThreadMessageA(static_cast<DWORD>(threadId), message, static_cast<WPARAM>(wParam),
                           static_cast<LPARAM>(lParam)))
    return {};
  // No text: a failed post must not need memory of its own.
  const DWORD code = ::GetLastError();
  const Error::Kind kind = code == ERROR_INVALID_THREAD_ID ? Error::Kind::NotFound : Error::Kind::Failed;
  return Error{kind, static_cast<int32_t>(code), {}};
}

std::optional<ThreadMessage> TakeMessage() {
  t_bHasQueue = true;
  MSG msg;
  if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return std::nullopt;
  // A message for a window of this thread goes to its window procedure; a thread message
  // (no window) passes through both calls unchanged.
  if (msg.message != WM_QUIT) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return ThreadMessage{msg.message, static_cast<uintptr_t>(msg.wParam), static_cast<intptr_t>(msg.lParam)};
}

void ReleaseThreadQueue() {
  // Windows keeps a thread's queue for the thread's life; what is still queued is dropped.
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace platform
