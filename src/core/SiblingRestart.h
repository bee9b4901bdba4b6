// Ending a sibling server (movie playback, screen share, recording) by naming its port.
#pragma once

#include <string_view>

// 0 when `text` names a sibling's port (whether or not the sibling was ended this time),
// -1 otherwise. Called on the WebSocket library's thread only.
int RestartSibling(std::string_view text);
