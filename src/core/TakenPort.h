// The word when the WebSocket port is taken. The service then runs on without its WebSocket
// server; the log, and whoever started it by hand at a terminal, are told in plain words why
// no page reaches it, and by whom the port is held as far as the system says: another user's
// program holds it when two users of the machine run a Quintar on the same port.
#pragma once

#include <string>

#include "platform/PortHolder.h"

// The message for `port` held by `holder` (one line, ending in a line feed); `configPath`
// names where the port is set.
std::string TakenPortText(int port, const platform::PortHolder& holder, const std::string& configPath);

// The same for the log: one line, "CLive::WSServerThread, port N is taken by ...".
std::string TakenPortLogText(int port, const platform::PortHolder& holder, const std::string& configPath);

// After ws_run failed on the plain port `port`: when a socket listens on that port, logs who
// holds it at level 0 and, when standard error is a terminal, says so there too. Nothing
// otherwise (the library's line has the reason).
void TellPortTaken(int port);
