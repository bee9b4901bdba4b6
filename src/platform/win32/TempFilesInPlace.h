// The last steps of every whole-file write on Windows (the file replace, the INI layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::win32 {

// Writes `size` bytes to the new temporary `tempPath` (open as `fd`), flushes and closes it,
// then puts it in the place of `path`: ReplaceFileA over an existing target (`attributes`,
// its attributes as a DWORD, INVALID_FILE_ATTRIBUTES for none), MoveFileExA for a new one.
// The temporary is removed when any step fails.
bool PutTemporaryInPlace(const std::string& path, unsigned long attributes, int fd, const std::string& tempPath,
                         const uint8_t* data, size_t size);

}  // namespace platform::win32
