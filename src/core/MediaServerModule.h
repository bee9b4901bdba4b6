// The optional media-server module "Glimmer.DLL" in the service folder.
#pragma once

#include <string>

// Loads the module from `moduleDir` (ending in a path separator) and starts it. 0 when it
// started, -1 otherwise (logged); the service runs on without it.
int LoadGlimmer(const std::string& moduleDir);

// Calls the module's stop function when it was found, then unloads the module.
void UnloadGlimmer();
