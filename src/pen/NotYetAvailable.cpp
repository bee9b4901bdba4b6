// The pen command routed before its subsystem exists: logged, never answered.
#include "core/Live.h"
#include "quillet/quillet.h"

void CLive::ProcessExtInputCmd(uint32_t, const uint8_t*, uint32_t) {
  log_write(1, "CLive::ProcessExtInputCmd, not available yet\n");
}
