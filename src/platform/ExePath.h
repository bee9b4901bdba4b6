// Where the running executable lives. The service folder is the executable's folder.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable ("" when it cannot be found).
std::string ExecutablePath();

// Folder of the running executable, ending in a path separator (a backslash on Windows, as
// the system spells the path there; '/' may continue it all the same).
std::string ExecutableDir();

}  // namespace platform
