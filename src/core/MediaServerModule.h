// The optional media-server module "Glimmer.DLL" in the service folder: loaded and started
// at start-up, stopped and unloaded at shutdown. Both run on the main thread.
#pragma once

#include <string>

// Loads "<moduleDir>Glimmer.DLL" and calls its startGlimmer. 0 when the module started,
// -1 otherwise (logged); the caller goes on either way.
int LoadGlimmer(const std::string& moduleDir);

// Calls the remembered stopGlimmer (also after a failed start), then unloads the module.
void UnloadGlimmer();
