// The word to a user at a terminal when the WebSocket port is taken. The service then runs on
// without its WebSocket server (the log says so); whoever started it by hand is told in plain
// words why no page reaches it, and by whom the port is held when the system says.
#pragma once

#include <string>

#include "platform/PortHolder.h"

// The message for `port` held by `holder` (one line, ending in a line feed); `configPath`
// names where the port is set.
std::string TakenPortText(int port, const platform::PortHolder& holder, const std::string& configPath);

// After ws_run failed on the plain port `port`: when standard error is a terminal and a socket
// listens on that port, says so there. Nothing otherwise (the log has the reason).
void TellTerminalPortTaken(int port);
