/*
 * Loads and starts the Glimmer module, keeping its handle and stop function in two file-level
 * variables so that UnloadGlimmer can undo however much LoadGlimmer completed.
 */
#include "core/MediaServerModule.h"

#include "platform/ModuleLoader.h"
#include "quillet/quillet.h"

namespace {

using GlimmerEntry = int (*)();

// Held from start-up to shutdown, main thread only.
platform::ModuleHandle g_hGlimmer = nullptr;
GlimmerEntry g_pStopGlimmer = nullptr;

GlimmerEntry FindEntry(const char* name) {
  return reinterpret_cast<GlimmerEntry>(platform::FindExport(g_hGlimmer, name));
}

}  // namespace

int LoadGlimmer(const std::string& moduleDir) {
  const std::string path = moduleDir + "Glimmer.DLL";
  const platform::Result<platform::ModuleHandle> module = platform::LoadModule(path);
  if (!module) {
    log_write(kLogError, "can't load %s", path.c_str());
    return -1;
  }
  // Stored before the lookups because FindEntry reads it; if startGlimmer is missing, the module
  // stays loaded until UnloadGlimmer.
  g_hGlimmer = *module;
  const GlimmerEntry start = FindEntry("startGlimmer");
  if (!start) {
    log_write(kLogError, "can't get proc address of startGlimmer");
    return -1;
  }
  g_pStopGlimmer = FindEntry("stopGlimmer");
  // The module's 0 means failure, the reverse of this function's own result.
  if (start() == 0) {
    log_write(kLogError, "error when start media server:%d", 0);
    return -1;
  }
  return 0;
}

void UnloadGlimmer() {
  if (g_pStopGlimmer) g_pStopGlimmer();
  // The stop function lives in the module: forget it together with the handle.
  g_pStopGlimmer = nullptr;
  // Still null when loading failed, which makes the whole call a no-op.
  if (g_hGlimmer) {
    platform::UnloadModule(g_hGlimmer);
    g_hGlimmer = nullptr;
  }
}
