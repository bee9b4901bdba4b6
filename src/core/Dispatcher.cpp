// The command dispatcher: every binary message from a page enters here, on the WebSocket
// library's delivery thread. It converts the header, logs, and either ignores the command,
// calls its handler at once, or copies it to the main thread.
#include <cstring>
#include <new>

#include "core/Live.h"
#include "core/MessageCodes.h"
#include "platform/ThreadMessages.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

extern uint32_t g_dwMainThreadId;

namespace {

enum class Route { Ignore, ConnClose, FileSet, Logout, PostExact, PostTerminated, AtOnce, Unknown };

Route RouteOf(uint16_t code) {
  switch (code) {
    case 1: case 10: case 11: case 12: case 16:
    case 19: case 20: case 21: case 22: case 23: case 24: case 25:
      return Route::Ignore;
    case WS_CMD_CONN_CLOSE: return Route::ConnClose;
    case WS_CMD_FILE_SET: return Route::FileSet;
    case WS_CMD_QAV_LOGOUT: return Route::Logout;
    case 18: return Route::PostExact;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
    case 13: case 14: case 15:
    case 26: case 27: case 28: case 29: case 30:
    case 36: case 37: case 38: case 40: case 41: case 42: case 43:
    case 46: case 47: case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: case 56:
      return Route::AtOnce;
    default:
      return code >= 57 && code <= 64 ? Route::PostTerminated : Route::Unknown;
  }
}

// The first four payload bytes as a 32-bit integer in the message's order; bytes that did
// not arrive count as zero.
int32_t PositionOf(Payload p, int order) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  std::memcpy(bytes, p.data, p.size < 4 ? p.size : 4);
  return static_cast<int32_t>(wire::GetU32(bytes, order));
}

// The main thread takes at most one copy per 10 ms pass; without a bound on the bytes
// waiting for it, one page sending large commands quickly could make the service hold
// gigabytes. Past the bound a copy is refused as if no memory could be had.
constexpr size_t kMaxPostedBytes = size_t{64} << 20;

// Codes 57 to 64 travel with one zero byte past the message, so their text always ends.
uint32_t ExtraBytesFor(uint16_t code) { return code >= 57 && code <= 64 ? 1 : 0; }

size_t CopySize(uint16_t code, uint32_t length) { return size_t{length} + kHeaderSize + ExtraBytesFor(code); }

// A copy of the message (header already in host order), counted in `posted` until it is
// released. Null when no memory can be had or the bound is reached.
uint8_t* CopyMessage(const uint8_t* message, uint32_t length, std::atomic<size_t>& posted) {
  uint16_t code;
  std::memcpy(&code, message, sizeof code);
  const size_t size = CopySize(code, length);
  if (posted.fetch_add(size) + size > kMaxPostedBytes) {
    posted.fetch_sub(size);
    return nullptr;
  }
  auto* copy = new (std::nothrow) uint8_t[size];
  if (copy == nullptr) {
    posted.fetch_sub(size);
    return nullptr;
  }
  std::memcpy(copy, message, size_t{length} + kHeaderSize);
  std::memset(copy + kHeaderSize + length, 0, ExtraBytesFor(code));
  return copy;
}

void ReleaseCopy(uint8_t* copy, std::atomic<size_t>& posted) {
  uint16_t code;
  uint32_t length;
  std::memcpy(&code, copy, sizeof code);
  std::memcpy(&length, copy + 4, sizeof length);
  posted.fetch_sub(CopySize(code, length));
  delete[] copy;
}

void SetCode(uint8_t* message, uint16_t code) { std::memcpy(message, &code, sizeof code); }

// Hands a copy to the main thread; the copy is released here when posting fails.
void Post(uint8_t* copy, uint32_t conn, std::atomic<size_t>& posted) {
  if (!platform::PostThreadMessage(g_dwMainThreadId, WM_LIVE_WS_MSG,
                                   reinterpret_cast<uintptr_t>(copy), static_cast<intptr_t>(conn)))
    ReleaseCopy(copy, posted);
}

// Copies and posts; false (after the log line) when no copy could be had.
bool CopyAndPost(const uint8_t* message, uint32_t length, uint32_t conn, std::atomic<size_t>& posted) {
  uint8_t* copy = CopyMessage(message, length, posted);
  if (copy == nullptr) {
    uint16_t code;
    std::memcpy(&code, message, sizeof code);
    log_write(0, "CLive::process_message, new buf failed, cmd=%d\n", code);
    return false;
  }
  Post(copy, conn, posted);
  return true;
}

// Three copies differing only in their code: close player, leave room, logout.
void LogoutTransaction(uint8_t* message, uint32_t length, uint32_t conn, std::atomic<size_t>& posted) {
  log_write(1, "CLive::process_message, WS_CMD_QAV_LOGOUT tranaction start\n");
  SetCode(message, WS_CMD_QAV_CLOSE_PLAYER);
  uint8_t* copy = CopyMessage(message, length, posted);
  SetCode(message, WS_CMD_QAV_LOGOUT);
  if (copy == nullptr) {
    log_write(0, "CLive::process_message, new buf failed, cmd=%d\n", WS_CMD_QAV_LOGOUT);
    return;
  }
  log_write(1, "CLive::process_message WS_CMD_QAV_CLOSE_PLAYER\n");
  Post(copy, conn, posted);

  SetCode(message, WS_CMD_QAV_LEAVE_ROOM);
  copy = CopyMessage(message, length, posted);
  if (copy == nullptr) {
    log_write(0, "CLive::process_message, new buf failed, cmd=%d\n", WS_CMD_QAV_CLOSE_PLAYER);
    SetCode(message, WS_CMD_QAV_LOGOUT);
    return;
  }
  Post(copy, conn, posted);
  log_write(1, "CLive::process_message WS_CMD_QAV_LEAVE_ROOM\n");

  SetCode(message, WS_CMD_QAV_LOGOUT);
  copy = CopyMessage(message, length, posted);
  if (copy == nullptr) {
    log_write(0, "CLive::process_message, new buf failed, cmd=%d\n", WS_CMD_QAV_LOGOUT);
    return;
  }
  log_write(1, "CLive::process_message logout\n");
  Post(copy, conn, posted);
  log_write(1, "CLive::process_message WS_CMD_QAV_LOGOUT transaction finish\n");
}

// The byte order of the last message received decides the order of everything sent.
int StoreByteOrder(std::atomic<int>& stored, const uint8_t* message) {
  const int order = message[2] == 1 ? 1 : 0;
  stored.store(order, std::memory_order_relaxed);
  return order;
}

}  // namespace

void LiveWsCallback(uint8_t* message, uint32_t conn) { g_Live.process_message(message, conn); }

void LiveWsIncompleteCallback(const uint8_t* message, uint32_t size, uint32_t) {
  g_Live.process_incomplete_message(message, size);
}

// Every message sets the stored order, also one too short to be a command; the library has
// already logged it as dropped, and nothing else is done with it.
void CLive::process_incomplete_message(const uint8_t* message, uint32_t size) {
  if (size > 2) StoreByteOrder(m_nByteOrder, message);
}

void CLive::process_message(uint8_t* message, uint32_t conn) {
  const int order = StoreByteOrder(m_nByteOrder, message);
  const uint16_t code = wire::GetU16(message, order);
  const uint32_t length = wire::GetU32(message + 4, order);
  std::memcpy(message, &code, sizeof code);
  std::memcpy(message + 4, &length, sizeof length);

  log_write(2, "CLive::process_ws_msg, cmd=%s\n", get_ws_cmd_name(code));

  Payload payload;
  if (length != 0) payload = {message + kHeaderSize, length};

  switch (RouteOf(code)) {
    case Route::Ignore:
      return;
    case Route::ConnClose:
      log_write(1, "CLive::process_message, WS_CMD_CONN_CLOSE\n");
      return;
    case Route::FileSet:
      if (length <= 256) {
        log_write(1, "CLive::process_message,WS_CMD_FILE_SET message:data length is wrong: %d,must be > 256\n",
                  static_cast<int>(length));
        return;
      }
      FileSetProc(order, payload.data, payload.data + 256, length - 256);
      return;
    case Route::Logout:
      LogoutTransaction(message, length, conn, m_nPostedBytes);
      return;
    case Route::PostExact:
      CopyAndPost(message, length, conn, m_nPostedBytes);
      return;
    case Route::PostTerminated:
      CopyAndPost(message, length, conn, m_nPostedBytes);
      return;
    case Route::AtOnce:
      CallHandler(code, order, payload, conn);
      return;
    case Route::Unknown:
      log_write(1, "CLive::process_message, unknown message: %d\n", code);
      return;
  }
}

void CLive::CallHandler(uint16_t code, int order, Payload payload, uint32_t conn) {
  switch (code) {
    case WS_CMD_MOV_STOP: MovStop(); break;
    case WS_CMD_MOV_PAUSE: MovPause(payload.present() ? PositionOf(payload, order) : CurrentMoviePos()); break;
    case WS_CMD_MOV_RESUME: MovResume(); break;
    case WS_CMD_MOV_SEEK: MovSeek(payload.present() ? PositionOf(payload, order) : 0); break;
    case WS_CMD_SS_START: SSStart(payload); break;
    case WS_CMD_SS_STOP: SSStop(); break;
    case WS_CMD_REC_START: RecStart(payload); break;
    case WS_CMD_REC_STOP: RecStop(); break;
    case WS_CMD_VERSION_QUERY_A:
    case WS_CMD_VERSION_QUERY_B:
    case WS_CMD_VERSION_QUERY_C: GetConfigVersion(code, conn); break;
    case WS_CMD_GET_AUDIO_INPUT_NAMES: RecGetInputDeviceName(conn, 0); break;
    case WS_CMD_DS_START: DSStart(payload); break;
    case WS_CMD_DS_STOP: DSStop(); break;
    case WS_CMD_AUD_START: AUDStart(payload); break;
    case WS_CMD_AUD_STOP: AUDStop(); break;
    case WS_CMD_CBD_QUERY: CBDQueryProc(order, payload); break;
    case WS_CMD_CBD_GET: CBDGetProc(order, payload); break;
    case WS_CMD_FILE_GET: FileGetProc(order, payload); break;
    case WS_CMD_RESTART: RestartProc(conn, payload); break;
    case WS_CMD_GET_VIDEO_INPUT_NAMES: RecGetInputDeviceName(conn, 1); break;
    case WS_CMD_CAM_START: SSSCamStart(payload); break;
    case WS_CMD_CAM_STOP: CamStop(); break;
    case WS_CMD_SET_VIDEO_PARAM: SetVideoParam(conn, payload); break;
    case WS_CMD_GET_VIDEO_PARAM: GetVideoParam(conn, payload); break;
    case WS_CMD_START_RECORD: StartRecord(conn, payload); break;
    case WS_CMD_STOP_RECORD: StopRecord(conn, payload); break;
    case WS_CMD_START_PUSH: StartPush(conn, payload); break;
    case WS_CMD_STOP_PUSH: StopPush(conn, payload); break;
    case WS_CMD_GET_RTMP_PORT: GetRtmpPort(conn); break;
    case WS_CMD_SET_MIC_VOL: SetMicVol(conn, payload); break;
    case WS_CMD_GET_MIC_VOL: GetMicVol(conn); break;
    case WS_CMD_SET_CONFIG: SetConfigValue(conn, payload); break;
    case WS_CMD_GET_CONFIG: GetConfigValue(conn, payload); break;
    default: break;
  }
}

void CLive::on_msg_process(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  log_write(2, "CLive::on_msg_process, msg=%u\n", msg);
  if (msg == WM_LIVE_WS_MSG) {
    on_ws_msg(reinterpret_cast<uint8_t*>(wParam), static_cast<uint32_t>(lParam));
  } else if (msg > 3158 && msg < WM_LIVE_WS_MSG) {
    log_write(1, "CLive::on_msg_process, msg unknown is %u\n", msg);
  }
}

void CLive::on_ws_msg(uint8_t* copy, uint32_t conn) {
  uint16_t code;
  uint32_t length;
  std::memcpy(&code, copy, sizeof code);
  std::memcpy(&length, copy + 4, sizeof length);
  if (code == WS_CMD_EXT_INPUT) {
    ProcessExtInputCmd(conn, length > 0 ? copy + kHeaderSize : nullptr, length);
  } else {
    log_write(1, "CLive::on_ws_msg, unknown message: %d\n", code);
  }
  ReleaseCopy(copy, m_nPostedBytes);
}

void CLive::DropPostedCopies() {
  platform::ThreadMessage m;
  while (platform::PeekMessage(m))
    if (m.message == WM_LIVE_WS_MSG) ReleaseCopy(reinterpret_cast<uint8_t*>(m.wParam), m_nPostedBytes);
}
