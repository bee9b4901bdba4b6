// Names of the machine's capture devices, in the order the system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The numbers are the device kinds of the capture-device commands and their log lines.
enum class CaptureKind : int { Audio = 0, Video = 1 };

enum class CaptureListResult {
  Ok,            // `names` holds every device, possibly none
  NoEnumerator,  // the device source cannot be reached (no sound server, no enumerator);
                 // `error` says why
  NoDevices,     // the source answered and has no device of this kind, or would not list it
};

// Display names (UTF-8) of the capture devices of one kind.
//  Linux, audio: the sound server's capture sources (monitors of outputs left out), each
//         source's description; the server is the client library's default (PULSE_SERVER
//         honoured), never started on demand, and given a short time to answer.
//  Linux, video: the /dev/video* nodes that can capture video, by number, each node's card
//         name. QUINTAR_V4L2_ROOT replaces "/dev" (for tests: no camera can exist there).
//  Windows: DirectShow's system device enumerator, the audio or video input category, each
//         device's FriendlyName; a device without a readable name is left out.
// `error` is a negative number for NoEnumerator; for NoDevices the source's failure when it
// gave one (Windows: a category enumerator refused with an error rather than S_FALSE), else
// 0; 0 for Ok.
CaptureListResult ListCaptureDevices(CaptureKind kind, std::vector<std::string>& names,
                                     int32_t& error);

// What a failed listing (NoEnumerator, NoDevices, with its `error`) means in the system's own
// words, for a log reader who does not know the enumerator's vocabulary:
//  Linux: "no sound server answered (PulseAudio: Connection refused)", "the sound server has
//         no capture source ...", "no video device: no /dev/video* node can capture video".
//  Windows: empty; the enumerator's own result codes are the system's words there.
std::string CaptureFailureText(CaptureKind kind, CaptureListResult result, int32_t error);

}  // namespace platform
