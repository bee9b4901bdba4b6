// Parsers of the push and record parameter texts: blank-separated option tokens (a source
// index, "video=KIND", "audio=KIND"), and for a push the RTMP address as the last token.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/Live.h"
#include "core/Wire.h"
#include "quillet/quillet.h"

namespace {

constexpr size_t kMaxPushTokens = 4;
constexpr size_t kMaxRecordTokens = 3;

struct SourceName {
  const char* text;
  MediaSourceType type;
};

constexpr SourceName kVideoSources[] = {
    {"scr", MST_SCR}, {"doc", MST_DOC}, {"cam", MST_CAM}, {"mov", MST_MOV}, {"non", MST_NON}};
constexpr SourceName kAudioSources[] = {{"mic", MST_MIC}, {"mov", MST_MOV}, {"non", MST_NON}};

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

template <size_t N>
bool LookUp(const char* name, const SourceName (&table)[N], MediaSourceType& type) {
  for (const auto& entry : table) {
    if (std::strcmp(name, entry.text) == 0) {
      type = entry.type;
      return true;
    }
  }
  return false;
}

// The value of the leading decimal digits. A value beyond the 32-bit range stays at the
// largest one rather than wrapping.
int32_t LeadingNumber(const char* text) {
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

void SetDefaults(int32_t& index, MediaSourceType& videoType, MediaSourceType& audioType) {
  index = 0;
  videoType = MST_ANY;
  audioType = MST_ANY;
}

}  // namespace

// 0, or -1 (bad "video=" value), -2 (bad "audio=" value), -3 (unrecognised token). Changes
// only the output the token names.
int CLive::parseToken(const char* token, int32_t& index, MediaSourceType& videoType,
                      MediaSourceType& audioType) {
  static constexpr const char kVideo[] = "video=";
  static constexpr const char kAudio[] = "audio=";
  if (token[0] >= '0' && token[0] <= '9') {
    index = LeadingNumber(token);
    return 0;
  }
  if (StartsWith(token, kVideo))
    return LookUp(token + sizeof kVideo - 1, kVideoSources, videoType) ? 0 : -1;
  if (StartsWith(token, kAudio))
    return LookUp(token + sizeof kAudio - 1, kAudioSources, audioType) ? 0 : -2;
  return -3;
}

bool CLive::isRtmpUrl(const char* text) {
  return text != nullptr && std::strncmp(text, "rtmp://", 7) == 0;
}

// Up to three option tokens, then the address. 0, or -1 (no text), -2 (too many tokens),
// -3 (not an RTMP address), -4 (a bad option token).
int CLive::parsePushParam(const char* param, int32_t& index, MediaSourceType& videoType,
                          MediaSourceType& audioType, std::string& url) {
  if (param == nullptr) {
    log_write(kLogError, "CLive::parsePushParam, param NULL");
    return -1;
  }
  const std::vector<std::string> tokens = wire::split(param, " ");
  SetDefaults(index, videoType, audioType);
  if (tokens.size() > kMaxPushTokens) {
    log_write(kLogError, "CLive::parsePushParam, too many param:%s", wire::LogText(param).c_str());
    return -2;
  }
  url = tokens.back();
  if (!isRtmpUrl(url.c_str())) {
    log_write(kLogError, "CLive::parsePushParam, url error:%s", wire::LogText(param).c_str());
    return -3;
  }
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (parseToken(tokens[i].c_str(), index, videoType, audioType) != 0) {
      log_write(kLogError, "CLive::parsePushParam, param error:%s", wire::LogText(tokens[i]).c_str());
      return -4;
    }
  }
  return 0;
}

// One to three option tokens. 0 (also for no text: the defaults), -2 (too many tokens) or
// -4 (a bad option token).
int CLive::parseRecordParam(const char* param, int32_t& index, MediaSourceType& videoType,
                            MediaSourceType& audioType) {
  if (param == nullptr) {
    SetDefaults(index, videoType, audioType);
    log_write(kLogInfo, "CLive::parseRecordParam, param NULL,assume index 0,videoType ANY,audioType ANY");
    return 0;
  }
  const std::vector<std::string> tokens = wire::split(param, " ");
  SetDefaults(index, videoType, audioType);
  if (tokens.size() > kMaxRecordTokens) {
    log_write(kLogError, "CLive::parseRecordParam, too many param:%s", wire::LogText(param).c_str());
    return -2;
  }
  for (const std::string& token : tokens) {
    if (parseToken(token.c_str(), index, videoType, audioType) != 0) {
      log_write(kLogError, "CLive::parseRecordParam, param error:%s", wire::LogText(token).c_str());
      return -4;
    }
  }
  return 0;
}
