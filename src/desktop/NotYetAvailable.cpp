// Desktop commands routed before their subsystem exists: logged, never answered.
#include "core/Live.h"
#include "quillet/quillet.h"

// Seven handlers leave their arguments unread and pass their own name to one helper, which puts it
// into a level-1 log line and returns 0, so the log line is where one command can be told from
// another.
static int NotAvailable(const char* name) {
  log_write(1, "CLive::%s, not available yet\n", name);
  return 0;
}

int CLive::CBDQueryProc(int, Payload) { return NotAvailable("CBDQueryProc"); }
int CLive::CBDGetProc(int, Payload) { return NotAvailable("CBDGetProc"); }
int CLive::FileGetProc(int, Payload) { return NotAvailable("FileGetProc"); }
int CLive::FileSetProc(int, const uint8_t*, const uint8_t*, uint32_t) { return NotAvailable("FileSetProc"); }
int CLive::RecGetInputDeviceName(uint32_t, int) { return NotAvailable("RecGetInputDeviceName"); }
int CLive::SetMicVol(uint32_t, Payload) { return NotAvailable("SetMicVol"); }
int CLive::GetMicVol(uint32_t) { return NotAvailable("GetMicVol"); }
