// The default capture endpoint's volume through Core Audio (IMMDeviceEnumerator,
// IAudioEndpointVolume). COM is initialised on the calling thread for the one request.
#include "platform/MicVolume.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cmath>

#include "platform/win32/ComApartment.h"

namespace platform {
namespace {

using win32::CComScope;
using win32::CRef;

// Calls `use` with the default capture endpoint's volume control; false when there is none.
template <class Use>
bool WithEndpointVolume(Use use) {
  CComScope com;
  CRef<IMMDeviceEnumerator> devices;
  if (FAILED(::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(devices.Out()))) ||
      !devices)
    return false;
  CRef<IMMDevice> device;
  if (FAILED(devices->GetDefaultAudioEndpoint(eCapture, eConsole, device.Out())) ||
      !device)
    return false;
  CRef<IAudioEndpointVolume> volume;
  if (FAILED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr,
                              reinterpret_cast<void**>(volume.Out()))) ||
      !volume)
    return false;
  return use(*volume.Get());
}

}  // namespace

bool GetMicVolume(int& volume) {
  return WithEndpointVolume([&volume](IAudioEndpointVolume& control) {
    float level = 0;
    if (FAILED(control.GetMasterVolumeLevelScalar(&level))) return false;
    volume = static_cast<int>(std::lround(std::clamp(level, 0.0f, 1.0f) * 100));
    return true;
  });
}

bool SetMicVolume(int volume) {
  const float level = static_cast<float>(std::clamp(volume, 0, 100)) / 100;
  return WithEndpointVolume([level](IAudioEndpointVolume& control) {
    return SUCCEEDED(control.SetMasterVolumeLevelScalar(level, nullptr));
  });
}

}  // namespace platform
