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
  NoEnumerator,  // the device source cannot be reached (no sound server); `error` says why
  NoDevices,     // the source answered and has no device of this kind
};

// Display names (UTF-8) of the capture devices of one kind.
//  Audio: the sound server's capture sources (monitors of outputs left out), each source's
//         description; the server is the client library's default (PULSE_SERVER honoured),
//         never started on demand, and given a short time to answer.
//  Video: the /dev/video* nodes that can capture video, by number, each node's card name.
//         QUINTAR_V4L2_ROOT replaces "/dev" (for tests: no camera can exist there).
// `error` is a negative number for NoEnumerator and 0 otherwise.
CaptureListResult ListCaptureDevices(CaptureKind kind, std::vector<std::string>& names,
                                     int32_t& error);

}  // namespace platform
