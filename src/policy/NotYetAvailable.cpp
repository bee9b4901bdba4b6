// The policy server entry points before the policy server exists.
#include "policy/PolicyServer.h"

void ps_init(int, const char*) {}
void ps_stop() {}
