// Socket policy server for browser plug-ins.
#pragma once

// Reads the policy file from `directory` (ending in a path separator) and starts the
// server thread on `port` (its low 16 bits).
void ps_init(int port, const char* directory);
// Stops the I/O loop and waits for the server thread.
void ps_stop();
