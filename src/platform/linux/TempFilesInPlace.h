// The steps shared by every whole-file write on POSIX files (the file replace, the INI
// layer): writing a descriptor in full, and the in-place write that stands in for the
// replace where no file may be made beside the target.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Result.h"

namespace platform::posix {

// Writes all `size` bytes to `fd`, going on after interruptions. False on any failure, with
// errno set, as write(2) leaves it.
bool WriteAll(int fd, const void* data, size_t size);

// Truncates `path`, writes `data` to it and flushes it, in its place: no directory entry is
// made. `checked` is what stat gave for `path` before: a regular file with a write bit, which
// the opened file must still be (the same device and inode; links are not followed). A
// failure may leave the file empty or partly written.
Result<> WriteInPlace(const std::string& path, const struct stat& checked, const uint8_t* data, size_t size);

// After a failed step of a write: removes the temporary file `temporary` and gives the error
// of that step, `step` saying what failed and errno still as the step left it.
Error DropTemporary(const std::string& temporary, const std::string& step);

}  // namespace platform::posix
