// Movie, screen, document-window, camera and microphone commands. The live-streaming
// manager that would carry them out never exists here: start commands answer with their
// failure reply, stop commands and the movie pause with their success reply.
#include <cinttypes>
#include <cstring>
#include <string>

#include "core/Live.h"
#include "core/MessageCodes.h"
#include "media/RequestFields.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace {

// Reasons carried by the reason replies.
constexpr uint32_t kReasonNoParam = 1;
constexpr uint32_t kReasonNoLiveMgr = 4;

constexpr uint32_t kMovPropertyPayload = 288;
constexpr size_t kMovNameMax = 255;

// Offsets of the fixed-layout requests.
constexpr size_t kDsInputName = 24, kDsOutputName = 280, kDsNameField = 256;
constexpr size_t kAudMic = 8, kAudUri = 264, kAudNameField = 256;
constexpr size_t kCamName = 8, kCamUri = 264, kCamNameField = 256;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The position of a pause or seek: the first four payload bytes as a 32-bit integer in the
// message's order; bytes that did not arrive count as zero.
int32_t PositionOf(const commands::Call& c) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  std::memcpy(bytes, c.payload.data, c.payload.size < 4 ? c.payload.size : 4);
  return static_cast<int32_t>(wire::GetU32(bytes, c.byteOrder));
}

}  // namespace

int32_t CLive::CurrentMoviePos() const { return m_Media.m_stMovProperty.nPos; }

// ---- replies ----

void CLive::SendReasonToAll(uint16_t code, uint32_t reason) const {
  const int byteOrder = ByteOrder();
  std::vector<uint8_t> m = wire::NewMessage(code, sizeof reason, byteOrder, 0);
  // Pages read this reply by its fixed size: the length field stays 0.
  wire::PutU32(m.data() + 4, 0, byteOrder);
  wire::PutU32(m.data() + kHeaderSize, reason, byteOrder);
  SendToAll(m);
}

void CLive::SendMovProperty() {
  const int byteOrder = ByteOrder();
  const MovProperty& prop = m_Media.m_stMovProperty;
  std::vector<uint8_t> m = wire::NewMessage(WS_CMD_MOV_PROPERTY, kMovPropertyPayload, byteOrder, 0);
  uint8_t* p = m.data() + kHeaderSize;
  // Narrow texts are UTF-8 on this platform already; the name is cut to 255 bytes.
  const size_t nameLength = strnlen(prop.szName, kMovNameMax);
  const int32_t fields[8] = {prop.nValue1, prop.nValue2, prop.nValue3, prop.nValue4,
                             prop.nPos,    prop.nValue6, static_cast<int32_t>(nameLength),
                             prop.nValue8};
  for (int i = 0; i < 8; ++i) wire::PutU32(p + 4 * i, static_cast<uint32_t>(fields[i]), byteOrder);
  std::memcpy(p + 32, prop.szName, nameLength);
  SendToAll(m);
}

// ---- stop steps: with no manager there is nothing to stop ----

void CLive::MovStopProc() {
  log_write(kLogInfo, "CLive::MovStopProc, enter.\n");
  log_write(kLogInfo, "CLive::MovStopProc, leave.\n");
}

void CLive::SSStopProc() {
  log_write(kLogInfo, "CLive::SSStopProc enter");
}

void CLive::CamStopProc() {
  log_write(kLogInfo, "CLive::CamStopProc enter");
}

void CLive::DSStopProc() {
  log_write(kLogInfo, "CLive::DSStopProc:%" PRIxPTR " enter:%" PRIxPTR, Address(this),
            Address(m_Media.m_pLiveMgr));
}

void CLive::AUDStopProc() {
  log_write(kLogInfo, "CLive::AUDStopProc enter");
}

// ---- movie ----

void CLive::MovStop(const Call&) {
  log_write(kLogInfo, "CLive::MovStop, enter.\n");
  MovStopProc();
  SendStatusToAll(WS_CMD_MOV_STOP_OK, false);
  m_Media.m_nMovStatus = MS_STOPPED;
  log_write(kLogInfo, "CLive::MovStop, leave.\n");
}

void CLive::MovPause(const Call& c) {
  const int32_t pos = c.payload.present() ? PositionOf(c) : CurrentMoviePos();
  log_write(kLogInfo, "CLive::MovPause, nPos=%d\n", pos);
  MovStopProc();
  SendStatusToAll(WS_CMD_MOV_PAUSE_OK, false);
  m_Media.m_stMovProperty.nPos = pos;
  m_Media.m_nMovStatus = MS_PAUSE;
  log_write(kLogInfo, "CLive::MovPause, leave.\n");
}

void CLive::MovResume(const Call&) {
  log_write(kLogInfo, "CLive::MovResume, m_stMovProperty.nPos=%d", m_Media.m_stMovProperty.nPos);
  MovStopProc();
  // Kept: the movie commands log the screen share's failure line; log readers search for it.
  log_write(kLogError, "CLive::SSStart, ls_create_livemgr failed");
  SendStatusToAll(WS_CMD_MOV_RESUME_FAIL, false);
  m_Media.m_nMovStatus = MS_PLAY;
}

void CLive::MovSeek(const Call& c) {
  const int32_t pos = c.payload.present() ? PositionOf(c) : 0;
  log_write(kLogInfo, "CLive::MovSeek, seek %d\n", pos);
  if (m_Media.m_nMovStatus == MS_STOPPED) {
    log_write(kLogError, "CLive::MovSeek, status=MS_STOPPED\n");
    SendStatusToAll(WS_CMD_MOV_SEEK_FAIL, false);
    return;
  }
  m_Media.m_stMovProperty.nPos = pos;
  SendMovProperty();
  if (m_Media.m_nMovStatus == MS_PAUSE) {
    log_write(kLogInfo, "CLive::MovSeek, status=MS_PAUSE");
    SendStatusToAll(WS_CMD_MOV_SEEK_OK, false);
    return;
  }
  // Playing: seeking would restart playback, which needs the manager.
  MovStopProc();
  // Kept: as in MovResume, the screen share's failure line.
  log_write(kLogError, "CLive::SSStart, ls_create_livemgr failed");
  SendStatusToAll(WS_CMD_MOV_SEEK_FAIL, false);
  m_Media.m_nMovStatus = MS_PLAY;
}

// ---- screen, camera, document window, microphone ----

void CLive::SSStart(const Call& c) {
  const std::string uri(wire::RequestText(c.payload));
  log_write(kLogInfo, "CLive::SSStart enter, uri=%s", wire::LogText(uri).c_str());
  SSStopProc();
  log_write(kLogError, "CLive::SSStart, ls_create_livemgr failed");
  SendReasonToAll(WS_CMD_SS_START_FAIL, kReasonNoLiveMgr);
}

void CLive::SSStop(const Call&) {
  log_write(kLogInfo, "CLive::SSStop enter");
  SSStopProc();
  SendStatusToAll(WS_CMD_SS_STOP_OK, false);
}

void CLive::SSSCamStart(const Call& c) {
  const std::string cam = media::FieldText(c.payload, kCamName, kCamNameField);
  const std::string uri = media::FieldText(c.payload, kCamUri);
  log_write(kLogInfo, "CLive::SSSCamStart enter, Cam=%s uri=%s", wire::LogText(cam).c_str(), wire::LogText(uri).c_str());
  CamStopProc();
  // Kept: the camera start logs the screen share's failure line; log readers search for it.
  log_write(kLogError, "CLive::SSStart, ls_create_livemgr failed");
  SendReasonToAll(WS_CMD_CAM_START_FAIL, kReasonNoLiveMgr);
}

void CLive::CamStop(const Call&) {
  // Kept: the camera stop logs the screen share's line; log readers search for this text.
  log_write(kLogInfo, "CLive::SSStop enter");
  CamStopProc();
  SendStatusToAll(WS_CMD_CAM_STOP_OK, false);
}

void CLive::DSStart(const Call& c) {
  if (!c.payload.present()) {
    log_write(kLogError, "CLive::DSStart, NULL == param");
    SendReasonToAll(WS_CMD_DS_START_FAIL, kReasonNoParam);
    return;
  }
  // The six leading integers follow the message's byte order.
  const int byteOrder = ByteOrder();
  const int32_t x = media::FieldInt(c.payload, 0, byteOrder);
  const int32_t y = media::FieldInt(c.payload, 4, byteOrder);
  const int32_t width = media::FieldInt(c.payload, 8, byteOrder);
  const int32_t height = media::FieldInt(c.payload, 12, byteOrder);
  const std::string inputName = media::FieldText(c.payload, kDsInputName, kDsNameField);
  const std::string outputName = media::FieldText(c.payload, kDsOutputName);
  log_write(kLogInfo,
            "CLive::DSStart:%" PRIxPTR
            " enter, sInputName=%s, nX=%d, nY=%d, nWidth=%d, nHeight=%d, sOutputName=%s",
            Address(this), wire::LogText(inputName).c_str(), x, y, width, height,
            wire::LogText(outputName).c_str());
  DSStopProc();
  log_write(kLogError, "CLive::DSStart, ls_create_livemgr failed");
  SendReasonToAll(WS_CMD_DS_START_FAIL, kReasonNoLiveMgr);
}

void CLive::DSStop(const Call&) {
  log_write(kLogInfo, "CLive::DSStop enter");
  DSStopProc();
  SendStatusToAll(WS_CMD_DS_STOP_OK, false);
}

void CLive::AUDStart(const Call& c) {
  if (!c.payload.present()) {
    log_write(kLogError, "CLive::AUDStart, NULL == param");
    SendStatusToAll(WS_CMD_AUD_START_FAIL, false);
    return;
  }
  // The two lengths are sent little-endian whatever the flag says.
  const int32_t micLength = media::FieldInt(c.payload, 0, 0);
  const int32_t uriLength = media::FieldInt(c.payload, 4, 0);
  const std::string mic = media::FieldText(c.payload, kAudMic, kAudNameField);
  const std::string uri = media::FieldText(c.payload, kAudUri);
  log_write(kLogInfo, "CLive::AUDStart enter, sMic=%s, nMicLength=%d, sUri=%s, nUriLength=%d",
            wire::LogText(mic).c_str(), micLength, wire::LogText(uri).c_str(), uriLength);
  AUDStopProc();
  log_write(kLogError, "CLive::AUDStart, ls_create_livemgr failed");
  SendStatusToAll(WS_CMD_AUD_START_FAIL, false);
}

void CLive::AUDStop(const Call&) {
  log_write(kLogInfo, "CLive::AUDStop enter");
  AUDStopProc();
  SendStatusToAll(WS_CMD_AUD_STOP_OK, false);
}
