// The microphone volume: the system's own volume of its default capture device, 0 to 100.
// Linux has no such setting here (the service keeps no volume): there is never a device.
#pragma once

namespace platform {

// The default microphone's volume, 0 to 100. False when there is no default capture device
// or it has no volume control; `volume` is then left as it was.
//  Windows: the Core Audio endpoint volume (master level, as a scalar) of the default
//           capture endpoint of the console role.
bool GetMicVolume(int& volume);

// Sets the default microphone's volume to `volume`, limited to 0 to 100 first. False when
// there is no such device or it refused.
bool SetMicVolume(int volume);

}  // namespace platform
