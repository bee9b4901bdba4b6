// The one desktop thread of the service: every request that needs the user's desktop
// (clipboard, save dialog) runs there, so the desktop toolkit is only ever touched by one
// thread. The thread starts on first use; when no desktop can be reached it never starts and
// every request is refused at once.
#pragma once

#include <functional>

#include "platform/Result.h"

namespace platform {

// Queues `job` to run on the desktop thread and returns at once. Fails (and `job` is
// dropped) when there is no desktop. A job must not block: it starts its work and reports
// through whatever it captured (typically a std::promise held by a shared_ptr, so that a
// caller that stopped waiting leaves nothing dangling).
Result<> RunOnDesktopThread(std::function<void()> job);

}  // namespace platform
