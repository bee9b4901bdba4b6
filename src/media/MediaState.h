// State of the media commands. No live-streaming manager exists in this system.
#pragma once

#include <cstdint>

struct CMediaState {
  // filled in by the media commands
};
