// Temporary files through which a file is replaced in one step: written beside the target,
// then renamed over it. Every writer of the service names them ".NAME.tmp.PID.N" (NAME the
// target's file name, PID the writing process, N a count kept by that process), so that a
// later start can tell the leftovers of a writer that was killed from a write in progress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace platform {

// ".NAME.tmp.PID.N" for the file name `name` (no folder).
std::string TemporaryName(std::string_view name, uint32_t pid, unsigned count);

// The PID of a name of that naming exactly (PID and N decimal without a leading zero, PID
// from 1 to 2^31 - 1, a NAME of at least one character); 0 for any other name.
uint32_t TemporaryWriterPid(std::string_view name);

// A temporary file just made, open for writing: its descriptor (on Windows the C runtime's,
// binary, not inherited) and its path.
struct TemporaryFile {
  int fd = -1;
  std::string path;
};

// Creates a new temporary file beside `path` (exclusively, mode 0666 less the umask). Fails
// when none can be made, the error's code then errno's: kind Denied when the folder may not
// be written in.
Result<TemporaryFile> CreateTemporaryBeside(const std::string& path);

// Removes from `folder` (not from its sub-folders) the temporary files of that naming whose
// writer is gone: no process has that PID, or the process that has it runs another program
// than this one. A file is kept when that cannot be told. Only regular files whose names
// follow the naming exactly are touched. Meant for start-up, before this process writes
// any: a temporary carrying this process's own PID is then left from an earlier process
// that had the same PID. Returns the names of the files removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder);

}  // namespace platform
