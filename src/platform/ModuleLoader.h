// Loading a module (shared library) from a path and looking up its exports.
#pragma once

#include <string>

#include "platform/Result.h"

namespace platform {

using ModuleHandle = void*;

// The loaded module, never null; on failure the error's text is the system's reason
// (dlerror's; on Windows the error code and its text).
Result<ModuleHandle> LoadModule(const std::string& path);

// The export `name`, looked up as given and then without a stdcall decoration
// ("_connectDevice@0" -> "connectDevice"), since ELF tools cannot export names holding '@'
// and a Windows module built with a .def file may export the plain name. Null when neither
// exists.
void* FindExport(ModuleHandle module, const std::string& name);

void UnloadModule(ModuleHandle module);

}  // namespace platform
