// The last steps of every whole-file write on Windows (the file replace, the INI layer), and
// the in-place write that stands in for the replace where no file may be made beside the
// target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Result.h"
#include "platform/TempFiles.h"

namespace platform::win32 {

// Which file a path names: its volume and file index.
struct FileId {
  unsigned long volume = 0;
  unsigned long high = 0;
  unsigned long low = 0;
};

// True, with `id` set, when `path` is a regular file (no folder, device or reparse point)
// without the read-only attribute that this user may open for writing.
bool WritableFileId(const std::string& path, FileId& id);

// Truncates `path`, writes `data` to it and flushes it, in its place: no directory entry is
// made. The opened file (never what a reparse point leads to) must still be `checked`. A
// failure may leave the file empty or partly written.
Result<> WriteInPlace(const std::string& path, const FileId& checked, const uint8_t* data, size_t size);

// Writes `size` bytes to the new temporary file `temp`, flushes and closes it, then puts it
// in the place of `path`: ReplaceFileA over an existing target (`attributes`, its attributes
// as a DWORD, INVALID_FILE_ATTRIBUTES for none), MoveFileExA for a new one. The temporary is
// removed when any step fails.
Result<> PutTemporaryInPlace(const std::string& path, unsigned long attributes, const TemporaryFile& temp,
                             const uint8_t* data, size_t size);

}  // namespace platform::win32
