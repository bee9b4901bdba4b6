// Files served over plain HTTP from the www/ folder of the service folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// The real path of the regular file a request target names inside `wwwDir`, or nothing.
// The target is percent-decoded first; a name holding "." or ".." segments, a backslash or
// a NUL is refused, and the resolved path (symbolic links followed) must stay inside the
// folder. "/" and names ending in "/" mean that folder's index.html; folders are never listed.
std::optional<std::string> ResolveWebFile(std::string_view target, const std::string& wwwDir);

// The request target's path without its query.
std::string_view TargetPath(std::string_view target);

// The content type for a file name by its extension; "application/octet-stream" otherwise.
const char* ContentTypeFor(std::string_view path);

}  // namespace vantor
