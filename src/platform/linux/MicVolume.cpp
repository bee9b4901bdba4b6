// No system microphone volume is reached on Linux: the volume commands answer as without one.
#include "platform/MicVolume.h"

namespace platform {

bool GetMicVolume(int&) { return false; }

bool SetMicVolume(int) { return false; }

}  // namespace platform
