// The name table of the capture-device commands (26 and 41), filled from the platform's list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/CaptureDevices.h"

constexpr int kMaxCaptureDevices = 10;
constexpr size_t kCaptureNameUnits = 256;  // per slot, the terminating zero unit included

// Fills `names` (kMaxCaptureDevices slots) from a list the platform gave with Ok, in its
// order, and logs as the device enumerator's loop does: a level-0 line for each device whose
// property bag or name could not be read (left out), the level-1 "too much mic" line when an
// eleventh device has a name (the list ends there), else the level-2 end-of-list line with
// the result that ended the list. `count` is set to the number of names.
void FillNameTable(const platform::CaptureDeviceList& list, char16_t (*names)[kCaptureNameUnits], int32_t& count);
