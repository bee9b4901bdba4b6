// The parameter commands: a text parameter in, a text reply to the asking page only,
// echoing that parameter.
#include <string>

#include "core/Live.h"
#include "core/MessageCodes.h"
#include "quillet/quillet.h"

namespace {

// The parameter text as the parsers take it: null when the command has no payload.
const char* ParamOrNull(Payload payload, std::string& text) {
  if (!payload.present()) return nullptr;
  text = std::string(wire::RequestText(payload));
  return text.c_str();
}

}  // namespace

void CLive::SetVideoParam(const Call& c) {
  SendTextReply(c.conn, WS_CMD_SET_VIDEO_PARAM_FAIL, {});
}

void CLive::StartRecord(const Call& c) {
  std::string text;
  const char* param = ParamOrNull(c.payload, text);
  int32_t index = 0;
  MediaSourceType videoType = MST_ANY, audioType = MST_ANY;
  if (parseRecordParam(param, index, videoType, audioType) != 0) {
    SendTextReply(c.conn, WS_CMD_START_RECORD_FAIL, text);
    return;
  }
  std::string file;
  if (ChooseRecordFile(file) != 0) {
    SendTextReply(c.conn, WS_CMD_REC_FILE_CANCEL, text);
    return;
  }
  // Without the manager nothing records into the chosen file, so it is not kept.
  SendTextReply(c.conn, WS_CMD_START_RECORD_FAIL, text);
}

void CLive::StopRecord(const Call& c) {
  SendTextReply(c.conn, WS_CMD_STOP_RECORD_OK, wire::RequestText(c.payload));
}

void CLive::StartPush(const Call& c) {
  std::string text;
  const char* param = ParamOrNull(c.payload, text);
  log_write(kLogInfo, "CLive::StartPush, param: %s", wire::LogText(param ? param : "NULL").c_str());
  int32_t index = 0;
  MediaSourceType videoType = MST_ANY, audioType = MST_ANY;
  std::string url;
  if (parsePushParam(param, index, videoType, audioType, url) != 0) {
    SendTextReply(c.conn, WS_CMD_START_PUSH_FAIL, text);
    return;
  }
  if (m_Media.m_pLiveMgr == nullptr) {
    log_write(kLogInfo, "CLive::StartPush, pLiveMgr is NULL,command param is:%s", wire::LogText(param).c_str());
    SendTextReply(c.conn, WS_CMD_START_PUSH_FAIL, text);
    return;
  }
  // A manager is never created in this system; should one exist, pushing is still not
  // available through it.
  SendTextReply(c.conn, WS_CMD_START_PUSH_FAIL, text);
}

void CLive::StopPush(const Call& c) {
  std::string text;
  const char* param = ParamOrNull(c.payload, text);
  log_write(kLogInfo, "CLive::StopPush, param: %s", wire::LogText(param ? param : "NULL").c_str());
  SendTextReply(c.conn, WS_CMD_STOP_PUSH_OK, text);
}
