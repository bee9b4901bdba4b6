// The stream-parameter parsers of the push and record commands (src/media/). Properties:
// only the documented results; source kinds stay within their tables; a push that parses
// has an RTMP address taken from the text; a failed push of too many tokens keeps the
// defaults.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Fakes.h"
#include "core/Live.h"

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "stream parameter property broken: %s in \"%s\"\n", what, text.c_str());
  std::abort();
}

bool VideoKind(MediaSourceType t) {
  const int v = static_cast<int>(t);
  return v == 0 || v == 1 || v == 2 || v == 4 || v == 5 || v == 6;
}
bool AudioKind(MediaSourceType t) {
  const int v = static_cast<int>(t);
  return v >= 3 && v <= 6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fakes::Reset();
  // A parameter text is a request text: it ends at its first zero byte.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string param(text.c_str());

  int32_t index = 0;
  MediaSourceType video{}, audio{};
  std::string url;
  const int push = CLive::parsePushParam(param.c_str(), index, video, audio, url);
  if (push != 0 && push != -2 && push != -3 && push != -4) Fail("push result", param);
  if (push == 0 || push == -4) {
    if (!VideoKind(video) || !AudioKind(audio)) Fail("push source kind", param);
  }
  if (push == 0) {
    if (url.rfind("rtmp://", 0) != 0) Fail("push address", param);
    if (param.find(url) == std::string::npos) Fail("push address not in the text", param);
  }
  if (push == -2 && (index != 0 || static_cast<int>(video) != 6 || static_cast<int>(audio) != 6))
    Fail("too many tokens but not the defaults", param);

  const int record = CLive::parseRecordParam(param.c_str(), index, video, audio);
  if (record != 0 && record != -2 && record != -4) Fail("record result", param);
  if (!VideoKind(video) || !AudioKind(audio)) Fail("record source kind", param);

  int32_t tIndex = 5;
  MediaSourceType tVideo = static_cast<MediaSourceType>(6), tAudio = static_cast<MediaSourceType>(6);
  const int token = CLive::parseToken(param.c_str(), tIndex, tVideo, tAudio);
  if (token < -3 || token > 0) Fail("token result", param);
  if (!VideoKind(tVideo) || !AudioKind(tAudio)) Fail("token source kind", param);

  if (fakes::Logs().size() > 4) Fail("more log lines than calls", param);
  fakes::Reset();
  return 0;
}
