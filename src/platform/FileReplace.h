// Replacing a file's contents so that a failure never leaves it empty or half written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Result.h"

namespace platform {

// Writes `size` bytes to a new file beside `path`, flushes it to disk and renames it over
// `path`, keeping the old file's permission bits (and owner, where allowed). Refused, with
// the old file untouched, when `path` names something that is not a regular file or a file
// without write permission (a read-only file stays read-only, even for root); on Windows
// also when `path` or one of its folders is a reparse point (a symbolic link or junction).
// On any failure `path` holds exactly what it held before.
// The exception: when no file may be created beside an existing `path` for lack of
// permission on its folder, `path` itself is truncated, written and flushed in its place
// (the same file, no new directory entry); a failure there may leave it empty or partly
// written.
Result<> ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size);

}  // namespace platform
