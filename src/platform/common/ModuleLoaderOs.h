// What each system's module loader gives the portable part (common/ModuleLoader.cpp).
#pragma once

#include <string>

#include "platform/ModuleLoader.h"

namespace platform::os {

// One lookup of the export `name`, exactly as given; null when the module has none.
void* LookupExport(ModuleHandle module, const std::string& name);

}  // namespace platform::os
