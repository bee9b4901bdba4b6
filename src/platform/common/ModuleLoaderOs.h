// What each system's module loader gives the portable part (common/ModuleLoader.cpp).
#pragma once

#include <string>

#include "platform/ModuleLoader.h"

namespace platform::os {

// One lookup of the export `name`, exactly as given; null when the module has none.
void* LookupExport(ModuleHandle module, const std::string& name);

// Remembers, for LastModuleError(), why the lookup just made failed.
void RememberLookupError();

// The text LastModuleError() answers on this thread from now on.
void SetLastModuleError(std::string text);

}  // namespace platform::os
