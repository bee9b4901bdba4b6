// The file access beneath the INI layer (Ini.h). Parsing and rewriting are the same on every
// platform (common/Ini.cpp); reading a file whole and replacing it in one step are the
// operating system's.
#pragma once

#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

// The whole file; its memory is the file's size, no more is held while it is read. Fails
// with kind NotFound when there is no such file (a write may create it), NoMemory when its
// text finds no memory, and otherwise when it exists but cannot be opened or read (a write
// must not touch it).
Result<std::string> ReadWholeFile(const std::string& path);

// The file that writing `path` changes: `path` with its links followed, as opening it
// would follow them; `path` itself when it cannot be resolved.
std::string FileBehindLinks(const std::string& path);

// Writes `data` to a new temporary file beside `path` (TempFiles.h), flushes it and renames
// it over `path`, which keeps its old content until that one step. An existing file's
// permissions (and owner, where allowed) are kept. On any failure `path` is as it was and
// the temporary file removed.
// The exception: when no file may be made beside an existing, writable `path` for lack of
// permission on its folder, `path` itself is truncated, written and flushed in its place, as
// the profile functions write it; a failure there may leave it empty or partly written.
Result<> ReplaceWholeFile(const std::string& path, std::string_view data);

}  // namespace platform
