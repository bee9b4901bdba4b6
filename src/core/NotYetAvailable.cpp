// Commands routed before their handlers exist: logged, never answered.
#include "core/Live.h"
#include "quillet/quillet.h"

void CLive::RestartProc(uint32_t, Payload) { log_write(1, "CLive::RestartProc, not available yet\n"); }
#include "core/MediaServerModule.h"
int LoadGlimmer(const std::string&) { return -1; }
void UnloadGlimmer() {}
