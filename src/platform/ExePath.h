// Where the running executable lives. The service folder is the executable's folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Full path of the running executable ("" when it cannot be found).
std::string ExecutablePath();

// Folder of the running executable, ending in a path separator (a backslash on Windows, as
// the system spells the path there; '/' may continue it all the same).
std::string ExecutableDir();

// Where the file name of `path` begins: just after its last folder separator ('/'; on
// Windows also the backslash, and the ':' of a drive), 0 when it has none.
size_t FileNameStart(std::string_view path);

}  // namespace platform
