/*
 * Fixed answers for the C interface: ws_run returns at once, never using its callback.
 */
#include "vantor/vantor.h"
extern "C" {
int ws_run(int32_t, int32_t, ws_callback) { return 1; }
int ws_stop(void) { return 0; }
int ws_send(const uint8_t*, uint32_t) { return 0; }
int ws_send2(const uint8_t*, uint32_t, uint32_t) { return 0; }
const char* get_ws_cmd_name(uint16_t) { return "unknown"; }
}
