// Ending sibling processes by image name, in place of "taskkill /IM name.exe /F /T".
#pragma once

#include <string>

namespace platform {

// Forcibly ends every process of the current user whose executable name is `imageName`
// (matched with or without a trailing ".exe"), together with all its descendants. Never
// touches another user's processes and runs no shell. Returns a launch-style result:
// greater than 31 when the kill ran, 31 or less when it could not.
int KillProcessTreeByImageName(const std::string& imageName);

}  // namespace platform
