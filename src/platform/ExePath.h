// Where the running executable lives. The service folder is the executable's folder.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable ("" when it cannot be found).
std::string ExecutablePath();

// Folder of the running executable, ending in a path separator.
std::string ExecutableDir();

}  // namespace platform
