// Media commands routed before their subsystem exists: logged, never answered.
#include "core/Live.h"
#include "quillet/quillet.h"

// Shared body of the stubs below. It returns 0 whatever was asked, so a caller cannot tell from
// the return value that nothing was done; the log line is the only trace. The name goes to %s
// unchecked, so it must be a real string, as the literals passed here are.
static int NotAvailable(const char* name) {
  log_write(1, "CLive::%s, not available yet\n", name);
  return 0;
}

int CLive::MovStop() { return NotAvailable("MovStop"); }
int CLive::MovPause(int32_t) { return NotAvailable("MovPause"); }
int CLive::MovResume() { return NotAvailable("MovResume"); }
int CLive::MovSeek(int32_t) { return NotAvailable("MovSeek"); }
int CLive::SSStart(Payload) { return NotAvailable("SSStart"); }
int CLive::SSStop() { return NotAvailable("SSStop"); }
int CLive::RecStart(Payload) { return NotAvailable("RecStart"); }
int CLive::RecStop() { return NotAvailable("RecStop"); }
int CLive::DSStart(Payload) { return NotAvailable("DSStart"); }
int CLive::DSStop() { return NotAvailable("DSStop"); }
int CLive::AUDStart(Payload) { return NotAvailable("AUDStart"); }
int CLive::AUDStop() { return NotAvailable("AUDStop"); }
int CLive::SSSCamStart(Payload) { return NotAvailable("SSSCamStart"); }
int CLive::CamStop() { return NotAvailable("CamStop"); }
int CLive::SetVideoParam(uint32_t, Payload) { return NotAvailable("SetVideoParam"); }
int CLive::StartRecord(uint32_t, Payload) { return NotAvailable("StartRecord"); }
int CLive::StopRecord(uint32_t, Payload) { return NotAvailable("StopRecord"); }
int CLive::StartPush(uint32_t, Payload) { return NotAvailable("StartPush"); }
int CLive::StopPush(uint32_t, Payload) { return NotAvailable("StopPush"); }
// Unlike the commands above, this writes no log line. It reports position 0 whatever was requested
// before, since MovSeek drops its argument.
int32_t CLive::CurrentMoviePos() const { return 0; }
