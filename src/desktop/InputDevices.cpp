// Capture device names (commands 26 and 41) and the microphone volume (53 and 54).
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Live.h"
#include "core/MessageCodes.h"
#include "desktop/InputDevices.h"
#include "desktop/TextConversion.h"
#include "platform/CaptureDevices.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace {

// The device enumerator's S_FALSE, written into the log line of an empty category.
constexpr int kFalse = 1;

// The volume text of command 53, read as atoi does (leading blanks, sign, digits); values
// beyond an int stop at its limits.
int ParseVolume(std::string_view text) {
  std::string copy(text);
  errno = 0;
  long v = std::strtol(copy.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Beside the enumerator's line, what the failure means in the system's words where it has
// other words than the enumerator's (Linux: no sound server, no video device).
void LogFailureInSystemWords(platform::CaptureKind kind, const platform::Error& error) {
  if (error.text.empty()) return;
  log_write(kLogError, "CLive::GetMicName, %s input: %s\n",
            kind == platform::CaptureKind::Audio ? "audio" : "video", error.text.c_str());
}

}  // namespace

void FillNameTable(const platform::CaptureDeviceList& list, char16_t (*names)[kCaptureNameUnits], int32_t& count) {
  using Fault = platform::CaptureDevice::Fault;
  count = 0;
  for (const platform::CaptureDevice& device : list.devices) {
    if (device.fault == Fault::NoPropertyBag) {
      log_write(kLogError, "CLive::GetMicName, BindToStorage failed, hr=%d\n", static_cast<int>(device.error));
      continue;
    }
    if (device.fault == Fault::NoName) {
      log_write(kLogError, "CLive::GetMicName, Read FriendlyName failed, hr=%d\n", static_cast<int>(device.error));
      continue;
    }
    if (count == kMaxCaptureDevices) {
      log_write(kLogWarning, "CLive::GetMicName, too much mic, nSize=%d\n", static_cast<int>(count));
      return;
    }
    std::u16string wide = Utf8ToUtf16(device.name);
    std::u16string_view cut = CutUtf16(wide, kCaptureNameUnits - 1);
    char16_t* slot = names[count];
    std::memcpy(slot, cut.data(), cut.size() * sizeof(char16_t));
    slot[cut.size()] = u'\0';
    ++count;
  }
  // Kept: the end of a complete list is logged as the device enumerator's last failed step,
  // with its result (1 at the normal end); log readers search for this line.
  log_write(kLogInfo, "CLive::GetMicName, pEnumMoniker->Next failed, hr=%d, maybe no more device\n",
            static_cast<int>(list.end));
}

int CLive::GetMicName(char16_t (*names)[256], int32_t& count, platform::CaptureKind kind) {
  if (kind != platform::CaptureKind::Audio && kind != platform::CaptureKind::Video) {
    log_write(kLogError, "unsupported input device type:%d\n", static_cast<int>(kind));
    return -1;
  }
  const platform::Result<platform::CaptureDeviceList> list = platform::ListCaptureDevices(kind);
  if (!list) {
    const platform::Error& error = list.Why();
    // Without a device of the kind the enumerator of the category refused; without a source,
    // the system's device enumerator could not be made.
    if (error.kind == platform::Error::Kind::NotFound)
      log_write(kLogError, "CLive::GetMicName, pCreateDevEnum->CreateClassEnumerator failed, hr=%d\n",
                error.code != 0 ? static_cast<int>(error.code) : kFalse);
    else
      log_write(kLogError, "CLive::GetMicName, CoCreateInstance failed, hr=%d\n", static_cast<int>(error.code));
    LogFailureInSystemWords(kind, error);
    return -1;
  }
  FillNameTable(*list, names, count);
  return 0;
}

void CLive::RecGetInputDeviceName(const Call& c) {
  const bool audio = c.code == WS_CMD_GET_AUDIO_INPUT_NAMES;
  const platform::CaptureKind kind = audio ? platform::CaptureKind::Audio : platform::CaptureKind::Video;
  const int byteOrder = ByteOrder();
  auto names = std::make_unique<char16_t[][kCaptureNameUnits]>(kMaxCaptureDevices);  // zeroed
  int32_t count = 0;
  int rc = GetMicName(names.get(), count, kind);

  std::vector<std::string> utf8;
  uint32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    std::u16string_view slot(names[i]);
    utf8.push_back(Utf16ToUtf8(slot));
    log_write(kLogInfo, "CLive::RecGetInputDeviceName,type:%d, aUtf8Name[%d]=%s\n", static_cast<int>(kind),
              static_cast<int>(i), utf8.back().c_str());
    total += static_cast<uint32_t>(utf8.back().size()) + 5;
  }

  if (rc == -1) {
    SendTextReply(c.conn, audio ? WS_CMD_AUDIO_INPUT_NAMES_FAIL : WS_CMD_VIDEO_INPUT_NAMES_FAIL,
                  {});
    return;
  }
  uint16_t code = audio ? WS_CMD_AUDIO_INPUT_NAMES : WS_CMD_VIDEO_INPUT_NAMES;
  std::vector<uint8_t> reply =
      wire::NewMessage(code, total + 4, byteOrder, static_cast<uint8_t>(byteOrder == 1 ? 1 : 0));
  wire::PutU32(reply.data() + 8, static_cast<uint32_t>(count), byteOrder);
  uint8_t* at = reply.data() + 12;
  for (const std::string& name : utf8) {
    wire::PutU32(at, static_cast<uint32_t>(name.size()) + 1, byteOrder);
    std::memcpy(at + 4, name.data(), name.size());
    at += 4 + name.size() + 1;  // the zero byte is already there
  }
  SendTo(c.conn, reply);
}

void CLive::SetMicVol(const Call& c) {
  std::string_view text = wire::RequestText(c.payload);
  if (!text.empty()) {
    int volume = ParseVolume(text);
    // Logged only: the service keeps no volume, and the system's microphone level is no
    // page's to change.
    log_write(kLogInfo, "CLive::SetMicVol, to %d", volume);
  }
  SendTextReply(c.conn, WS_CMD_MIC_VOL_SET, {});
}

void CLive::GetMicVol(const Call& c) {
  // Always 0: no media engine holds a volume, and the system's microphone level is not
  // told to pages.
  const int volume = 0;
  log_write(kLogInfo, "CLive::GetMicVol, current vol: %d", volume);
  char text[128];
  std::snprintf(text, sizeof text, "%d", volume);
  SendTextReply(c.conn, WS_CMD_MIC_VOL, text);
}
