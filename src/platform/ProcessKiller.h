// Ending sibling processes by image name: on Windows "taskkill /IM name.exe /F /T" itself,
// run with a hidden window and not waited for; on Linux the same done in place.
#pragma once

#include <string>

#include "platform/Result.h"

namespace platform {

// Forcibly ends every process of the current user whose executable name is `imageName`
// (matched with or without a trailing ".exe"), together with all its descendants. Never
// touches another user's processes and runs no shell. Succeeds once the kill has run (on
// Windows: once taskkill has started); fails when it could not be run at all, `code` then
// the system's number (Linux: errno; Windows: WinExec's result, 31 or less).
Result<> KillProcessTreeByImageName(const std::string& imageName);

}  // namespace platform
