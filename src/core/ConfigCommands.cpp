// The settings commands: version queries, video parameters, RTMP port, key read and write.
#include <string>

#include "core/Config.h"
#include "core/Live.h"
#include "core/MessageCodes.h"
#include "platform/Ini.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace {
uint16_t VersionReplyCode(uint16_t command) {
  switch (command) {
    case WS_CMD_VERSION_QUERY_A: return WS_CMD_VERSION_REPLY_A;
    case WS_CMD_VERSION_QUERY_B: return WS_CMD_VERSION_REPLY_B;
    default: return WS_CMD_VERSION_REPLY_C;
  }
}
}  // namespace

void CLive::GetConfigVersion(const Call& c) {
  const int version = ReadConfigInt("ConfigInfo", "version", 0);
  const int byteOrder = ByteOrder();
  std::vector<uint8_t> m = wire::NewMessage(VersionReplyCode(c.code), 4, byteOrder, static_cast<uint8_t>(byteOrder));
  wire::PutU32(m.data() + kHeaderSize, static_cast<uint32_t>(version), byteOrder);
  SendTo(c.conn, m);
}

void CLive::GetVideoParam(const Call& c) {
  if (!c.payload.present()) {
    SendTextReply(c.conn, WS_CMD_GET_VIDEO_PARAM_FAIL, {});
    log_write(kLogInfo, "CLive::GetVideoParam, param is NULL");
    return;
  }
  SendTextReply(c.conn, WS_CMD_GET_VIDEO_PARAM_FAIL, wire::RequestText(c.payload));
}

// Kept: the port goes to every page, not only the asker; pages listen for it as a broadcast.
void CLive::GetRtmpPort(const Call&) {
  const int byteOrder = ByteOrder();
  if (m_nRtmpPort == 0) {
    std::vector<uint8_t> m = wire::NewMessage(WS_CMD_RTMP_PORT_FAIL, 0, byteOrder, 0);
    SendToAll(m);
    return;
  }
  const std::string port = std::to_string(m_nRtmpPort);
  std::vector<uint8_t> m = wire::NewMessage(WS_CMD_RTMP_PORT, static_cast<uint32_t>(port.size() + 1), byteOrder, 0);
  std::copy(port.begin(), port.end(), m.begin() + kHeaderSize);
  SendToAll(m);
}

void CLive::GetConfigValue(const Call& c) {
  if (!c.payload.present()) return;
  const std::string_view request = wire::RequestText(c.payload);
  const auto path = ParseKeyPath(request);
  if (!path) {
    SendTextReply(c.conn, WS_CMD_GET_CONFIG_FAIL, request);
    return;
  }
  const std::string value = platform::IniReadString(m_szConfigPath, path->section, path->key, kMaxValueChars);
  std::string reply(request);
  reply += '=';
  reply += value;
  SendTextReply(c.conn, WS_CMD_GET_CONFIG_OK, reply);
}

void CLive::SetConfigValue(const Call& c) {
  if (!c.payload.present()) return;
  const std::string_view request = wire::RequestText(c.payload);
  const auto entry = ParseKeyValue(request);
  if (!entry) {
    SendTextReply(c.conn, WS_CMD_SET_CONFIG_FAIL, request);
    return;
  }
  // A name the file cannot hold is refused before any write is tried; the page gets the
  // failure reply, as for a failed write.
  if (!platform::IniNamesStorable(entry->section, entry->key)) {
    log_write(kLogError, "CLive::SetConfigValue, refused key: %s.%s", wire::LogText(entry->section).c_str(),
              wire::LogText(entry->key).c_str());
    SendTextReply(c.conn, WS_CMD_SET_CONFIG_FAIL, request);
    return;
  }
  // A write that did not reach the disk, or would grow the file past what pages may make
  // of it, is not reported as success: the page gets the failure reply, and the old file
  // stays whole.
  if (!platform::IniWriteString(m_szConfigPath, entry->section, entry->key, entry->value,
                                platform::kMaxPageIniBytes)) {
    log_write(kLogError, "CLive::SetConfigValue, cannot write %s\n", m_szConfigPath.c_str());
    SendTextReply(c.conn, WS_CMD_SET_CONFIG_FAIL, request);
    return;
  }
  // Kept: pages expect two identical replies to a successful set.
  SendTextReply(c.conn, WS_CMD_SET_CONFIG_OK, request);
  SendTextReply(c.conn, WS_CMD_SET_CONFIG_OK, request);
}
