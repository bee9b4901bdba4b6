// Loading a module (shared library) from a path and looking up its exports.
#pragma once

#include <string>

namespace platform {

using ModuleHandle = void*;

// Null when the module cannot be loaded; LastModuleError() tells why.
ModuleHandle LoadModule(const std::string& path);

// The export `name`, looked up as given and then without a stdcall decoration
// ("_connectDevice@0" -> "connectDevice"), since ELF tools cannot export names holding '@'
// and a Windows module built with a .def file may export the plain name. Null when neither
// exists.
void* FindExport(ModuleHandle module, const std::string& name);

void UnloadModule(ModuleHandle module);

std::string LastModuleError();

}  // namespace platform
