// Names of the machine's capture devices, in the order the system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform {

// The numbers are the device kinds of the capture-device commands and their log lines.
enum class CaptureKind : int { Audio = 0, Video = 1 };

// One device the source listed: its display name, or the step that could not read it.
struct CaptureDevice {
  enum class Fault {
    None,           // `name` holds its display name
    NoPropertyBag,  // Windows: the device's property bag could not be had (BindToStorage)
    NoName,         // Windows: its FriendlyName could not be read as a string
  };
  std::string name;  // UTF-8
  Fault fault = Fault::None;
  int32_t error = 0;  // the failed step's result code (Windows: its HRESULT); 0 for None
};

struct CaptureDeviceList {
  std::vector<CaptureDevice> devices;  // in the source's order, possibly none
  // The result of the step that ended the list. Windows: IEnumMoniker::Next's, which is
  // S_FALSE (1) at the normal end, S_OK (0) when it gave no device all the same, or an error.
  // Linux: always 1, since both sources list their devices whole or fail.
  int32_t end = 1;
};

// The capture devices of one kind, their display names in UTF-8.
//  Linux, audio: the sound server's capture sources (monitors of outputs left out), each
//         source's description; the server is the client library's default (PULSE_SERVER
//         honoured), never started on demand, and given a short time to answer.
//  Linux, video: the /dev/video* nodes that can capture video, by number, each node's card
//         name. QUINTAR_V4L2_ROOT replaces "/dev" (for tests: no camera can exist there).
//         Nodes that cannot capture are no devices of the list.
//  Windows: DirectShow's system device enumerator, the audio or video input category, each
//         device's FriendlyName; a device whose name cannot be read is in the list with
//         its fault.
// Fails with kind NotFound when the source answered and has no device of this kind, or
// would not list it (the code: the source's failure when it gave one, Windows a category
// enumerator that refused with an error rather than S_FALSE, else 0), and with kind Failed
// when the device source cannot be reached (no sound server, no enumerator; the code a
// negative number). The error's text is what the failure means in the system's own words,
// for a log reader who does not know the enumerator's vocabulary:
//  Linux: "no sound server answered (PulseAudio: Connection refused)", "the sound server has
//         no capture source ...", "no video device: no /dev/video* node can capture video".
//  Windows: empty; the enumerator's own result codes are the system's words there.
Result<CaptureDeviceList> ListCaptureDevices(CaptureKind kind);

}  // namespace platform
