// The command table: one row per code a page may send, saying how the dispatcher routes it
// and which handler answers it. A code without a row (0, 32 to 35, 44, 45, 65 and above) is
// logged as unknown. Adding a command: a row here, the handler in its subsystem, and the
// code in web/quintar.js (tests check that the three agree).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/Live.h"
#include "core/MessageCodes.h"
#include "core/Wire.h"
#include "desktop/ServiceFiles.h"

namespace commands {

enum class Route : uint8_t {
  Ignore,       // accepted; no action, no reply, no further log line
  AtOnce,       // the handler runs on the WebSocket library's thread, inside the dispatcher
  ToMain,       // an exact copy (length + 8 bytes) goes to the main thread, which runs the handler
  ToMainEnded,  // as ToMain, with one zero byte after the copy so that a text always ends
  ConnClose,    // logged, nothing else
  FileSet,      // at once, but only when the payload is longer than its 256-byte name field
  Logout,       // three copies to the main thread, with the codes 23, 19 and 17
};

// What a handler is given. `byteOrder` is the flag of this message, the one just stored.
struct Call {
  uint16_t code;
  int byteOrder;
  Payload payload;
  uint32_t conn;
};

using Handler = void (*)(CLive&, const Call&);

struct Command {
  uint16_t code;
  const char* name;  // as get_ws_cmd_name gives it; nullptr for the codes without a name
  Route route;
  Handler handler;   // nullptr: nothing answers (on the main thread: logged as unknown)
};

// The first four payload bytes as a 32-bit integer in the message's order; bytes that did
// not arrive count as zero.
inline int32_t PositionOf(const Call& c) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  std::memcpy(bytes, c.payload.data, c.payload.size < 4 ? c.payload.size : 4);
  return static_cast<int32_t>(wire::GetU32(bytes, c.byteOrder));
}

#define QUINTAR_COMMAND(code, route, handler) Command{code, #code, Route::route, handler}
#define QUINTAR_UNNAMED(code, route) Command{code, nullptr, Route::route, nullptr}

// Ordered by code.
inline constexpr Command kCommands[] = {
    QUINTAR_UNNAMED(1, Ignore),
    QUINTAR_COMMAND(WS_CMD_MOV_STOP, AtOnce, [](CLive& l, const Call&) { l.MovStop(); }),
    QUINTAR_COMMAND(WS_CMD_MOV_PAUSE, AtOnce,
                    [](CLive& l, const Call& c) {
                      l.MovPause(c.payload.present() ? PositionOf(c) : l.CurrentMoviePos());
                    }),
    QUINTAR_COMMAND(WS_CMD_MOV_RESUME, AtOnce, [](CLive& l, const Call&) { l.MovResume(); }),
    QUINTAR_COMMAND(WS_CMD_MOV_SEEK, AtOnce,
                    [](CLive& l, const Call& c) { l.MovSeek(c.payload.present() ? PositionOf(c) : 0); }),
    QUINTAR_COMMAND(WS_CMD_SS_START, AtOnce, [](CLive& l, const Call& c) { l.SSStart(c.payload); }),
    QUINTAR_COMMAND(WS_CMD_SS_STOP, AtOnce, [](CLive& l, const Call&) { l.SSStop(); }),
    QUINTAR_COMMAND(WS_CMD_REC_START, AtOnce, [](CLive& l, const Call& c) { l.RecStart(c.payload); }),
    QUINTAR_COMMAND(WS_CMD_REC_STOP, AtOnce, [](CLive& l, const Call&) { l.RecStop(); }),
    QUINTAR_UNNAMED(10, Ignore),
    QUINTAR_UNNAMED(11, Ignore),
    QUINTAR_UNNAMED(12, Ignore),
    QUINTAR_COMMAND(WS_CMD_VERSION_QUERY_A, AtOnce, [](CLive& l, const Call& c) { l.GetConfigVersion(c.code, c.conn); }),
    QUINTAR_COMMAND(WS_CMD_VERSION_QUERY_B, AtOnce, [](CLive& l, const Call& c) { l.GetConfigVersion(c.code, c.conn); }),
    QUINTAR_COMMAND(WS_CMD_VERSION_QUERY_C, AtOnce, [](CLive& l, const Call& c) { l.GetConfigVersion(c.code, c.conn); }),
    QUINTAR_UNNAMED(16, Ignore),
    QUINTAR_COMMAND(WS_CMD_QAV_LOGOUT, Logout, nullptr),
    QUINTAR_UNNAMED(18, ToMain),
    QUINTAR_COMMAND(WS_CMD_QAV_LEAVE_ROOM, Ignore, nullptr),
    QUINTAR_UNNAMED(20, Ignore),
    QUINTAR_UNNAMED(21, Ignore),
    QUINTAR_UNNAMED(22, Ignore),
    QUINTAR_COMMAND(WS_CMD_QAV_CLOSE_PLAYER, Ignore, nullptr),
    QUINTAR_UNNAMED(24, Ignore),
    QUINTAR_UNNAMED(25, Ignore),
    QUINTAR_COMMAND(WS_CMD_GET_AUDIO_INPUT_NAMES, AtOnce,
                    [](CLive& l, const Call& c) { l.RecGetInputDeviceName(c.conn, platform::CaptureKind::Audio); }),
    QUINTAR_COMMAND(WS_CMD_DS_START, AtOnce, [](CLive& l, const Call& c) { l.DSStart(c.payload); }),
    QUINTAR_COMMAND(WS_CMD_DS_STOP, AtOnce, [](CLive& l, const Call&) { l.DSStop(); }),
    QUINTAR_COMMAND(WS_CMD_AUD_START, AtOnce, [](CLive& l, const Call& c) { l.AUDStart(c.payload); }),
    QUINTAR_COMMAND(WS_CMD_AUD_STOP, AtOnce, [](CLive& l, const Call&) { l.AUDStop(); }),
    QUINTAR_COMMAND(WS_CMD_CONN_CLOSE, ConnClose, nullptr),
    QUINTAR_COMMAND(WS_CMD_CBD_QUERY, AtOnce, [](CLive& l, const Call& c) { l.CBDQueryProc(c.byteOrder, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_CBD_GET, AtOnce, [](CLive& l, const Call& c) { l.CBDGetProc(c.byteOrder, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_FILE_GET, AtOnce, [](CLive& l, const Call& c) { l.FileGetProc(c.byteOrder, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_FILE_SET, FileSet,
                    [](CLive& l, const Call& c) {
                      l.FileSetProc(c.byteOrder, c.payload.data, c.payload.data + kNameFieldSize,
                                    c.payload.size - static_cast<uint32_t>(kNameFieldSize));
                    }),
    QUINTAR_COMMAND(WS_CMD_RESTART, AtOnce, [](CLive& l, const Call& c) { l.RestartProc(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_GET_VIDEO_INPUT_NAMES, AtOnce,
                    [](CLive& l, const Call& c) { l.RecGetInputDeviceName(c.conn, platform::CaptureKind::Video); }),
    QUINTAR_COMMAND(WS_CMD_CAM_START, AtOnce, [](CLive& l, const Call& c) { l.SSSCamStart(c.payload); }),
    QUINTAR_COMMAND(WS_CMD_CAM_STOP, AtOnce, [](CLive& l, const Call&) { l.CamStop(); }),
    QUINTAR_COMMAND(WS_CMD_SET_VIDEO_PARAM, AtOnce, [](CLive& l, const Call& c) { l.SetVideoParam(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_GET_VIDEO_PARAM, AtOnce, [](CLive& l, const Call& c) { l.GetVideoParam(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_START_RECORD, AtOnce, [](CLive& l, const Call& c) { l.StartRecord(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_STOP_RECORD, AtOnce, [](CLive& l, const Call& c) { l.StopRecord(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_START_PUSH, AtOnce, [](CLive& l, const Call& c) { l.StartPush(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_STOP_PUSH, AtOnce, [](CLive& l, const Call& c) { l.StopPush(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_GET_RTMP_PORT, AtOnce, [](CLive& l, const Call& c) { l.GetRtmpPort(c.conn); }),
    QUINTAR_COMMAND(WS_CMD_SET_MIC_VOL, AtOnce, [](CLive& l, const Call& c) { l.SetMicVol(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_GET_MIC_VOL, AtOnce, [](CLive& l, const Call& c) { l.GetMicVol(c.conn); }),
    QUINTAR_COMMAND(WS_CMD_SET_CONFIG, AtOnce, [](CLive& l, const Call& c) { l.SetConfigValue(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_GET_CONFIG, AtOnce, [](CLive& l, const Call& c) { l.GetConfigValue(c.conn, c.payload); }),
    QUINTAR_COMMAND(WS_CMD_EXT_INPUT, ToMainEnded,
                    [](CLive& l, const Call& c) {
                      l.ProcessExtInputCmd(c.conn, c.payload.present() ? c.payload.data : nullptr, c.payload.size);
                    }),
    // 58 to 64 reach the main thread, where nothing answers them.
    QUINTAR_UNNAMED(58, ToMainEnded),
    QUINTAR_UNNAMED(59, ToMainEnded),
    QUINTAR_UNNAMED(60, ToMainEnded),
    QUINTAR_UNNAMED(61, ToMainEnded),
    QUINTAR_UNNAMED(62, ToMainEnded),
    QUINTAR_UNNAMED(63, ToMainEnded),
    QUINTAR_UNNAMED(64, ToMainEnded),
};

#undef QUINTAR_COMMAND
#undef QUINTAR_UNNAMED

inline constexpr uint16_t kLastCode = kCommands[std::size(kCommands) - 1].code;

namespace detail {
constexpr bool Ascending() {
  for (size_t i = 1; i < std::size(kCommands); ++i)
    if (kCommands[i - 1].code >= kCommands[i].code) return false;
  return true;
}
constexpr auto BuildIndex() {
  std::array<int8_t, kLastCode + 1> index{};
  index.fill(-1);
  for (size_t i = 0; i < std::size(kCommands); ++i) index[kCommands[i].code] = static_cast<int8_t>(i);
  return index;
}
inline constexpr auto kIndex = BuildIndex();
}  // namespace detail

static_assert(detail::Ascending(), "one row per code, in ascending order");

// The row of `code`, or nullptr for a code the table does not list.
constexpr const Command* Find(uint16_t code) {
  if (code > kLastCode || detail::kIndex[code] < 0) return nullptr;
  return &kCommands[detail::kIndex[code]];
}

// Bytes past the message that a copy for the main thread carries.
constexpr uint32_t ExtraCopyBytes(uint16_t code) {
  const Command* row = Find(code);
  return row != nullptr && row->route == Route::ToMainEnded ? 1 : 0;
}

}  // namespace commands
