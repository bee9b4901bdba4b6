// Ending sibling processes by image name: on Windows "taskkill /IM name.exe /F /T" itself,
// run with a hidden window and not waited for; on Linux the same done in place.
#pragma once

#include <string>

namespace platform {

// Forcibly ends every process of the current user whose executable name is `imageName`
// (matched with or without a trailing ".exe"), together with all its descendants. Never
// touches another user's processes and runs no shell. Returns a launch-style result:
// greater than 31 when the kill ran (on Windows: when taskkill started), 31 or less when it
// could not.
int KillProcessTreeByImageName(const std::string& imageName);

}  // namespace platform
