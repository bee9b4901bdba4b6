// Every code a page may send, in code order, one line each: the one list from which
// MessageCodes.h makes the command constants (WS_CMD_...), CommandTable.h the dispatcher's
// rows, and the WebSocket library its name table (get_ws_cmd_name). A code without a line
// (0, 32 to 35, 44, 45, 65 and above) is logged as unknown.
//
//   COMMAND(name, code, route, call)  a named command and the call of its handler, written
//                                     with `l` (the CLive) and `c` (the commands::Call)
//   NAME_ONLY(name, code, route)      a named code that nothing answers
//   NUMBER_ONLY(code, route)          a code without a name
//
// The routes are those of commands::Route (CommandTable.h). Adding a command: a line here,
// its handler (declared in Live.h, defined in its subsystem) and the page client's code and
// request (web/client/codes.js and its concern's module).
#pragma once

// clang-format off
#define QUINTAR_COMMAND_LIST(COMMAND, NAME_ONLY, NUMBER_ONLY) \
  NUMBER_ONLY(1, Ignore) \
  COMMAND(WS_CMD_MOV_STOP, 2, AtOnce, l.MovStop()) \
  COMMAND(WS_CMD_MOV_PAUSE, 3, AtOnce, l.MovPause(c.payload.present() ? PositionOf(c) : l.CurrentMoviePos())) \
  COMMAND(WS_CMD_MOV_RESUME, 4, AtOnce, l.MovResume()) \
  COMMAND(WS_CMD_MOV_SEEK, 5, AtOnce, l.MovSeek(c.payload.present() ? PositionOf(c) : 0)) \
  COMMAND(WS_CMD_SS_START, 6, AtOnce, l.SSStart(c.payload)) \
  COMMAND(WS_CMD_SS_STOP, 7, AtOnce, l.SSStop()) \
  COMMAND(WS_CMD_REC_START, 8, AtOnce, l.RecStart(c.payload)) \
  COMMAND(WS_CMD_REC_STOP, 9, AtOnce, l.RecStop()) \
  NUMBER_ONLY(10, Ignore) \
  NUMBER_ONLY(11, Ignore) \
  NUMBER_ONLY(12, Ignore) \
  COMMAND(WS_CMD_VERSION_QUERY_A, 13, AtOnce, l.GetConfigVersion(c.code, c.conn)) \
  COMMAND(WS_CMD_VERSION_QUERY_B, 14, AtOnce, l.GetConfigVersion(c.code, c.conn)) \
  COMMAND(WS_CMD_VERSION_QUERY_C, 15, AtOnce, l.GetConfigVersion(c.code, c.conn)) \
  NUMBER_ONLY(16, Ignore) \
  NAME_ONLY(WS_CMD_QAV_LOGOUT, 17, Logout) \
  NUMBER_ONLY(18, ToMain) \
  NAME_ONLY(WS_CMD_QAV_LEAVE_ROOM, 19, Ignore) \
  NUMBER_ONLY(20, Ignore) \
  NUMBER_ONLY(21, Ignore) \
  NUMBER_ONLY(22, Ignore) \
  NAME_ONLY(WS_CMD_QAV_CLOSE_PLAYER, 23, Ignore) \
  NUMBER_ONLY(24, Ignore) \
  NUMBER_ONLY(25, Ignore) \
  COMMAND(WS_CMD_GET_AUDIO_INPUT_NAMES, 26, AtOnce, l.RecGetInputDeviceName(c.conn, platform::CaptureKind::Audio)) \
  COMMAND(WS_CMD_DS_START, 27, AtOnce, l.DSStart(c.payload)) \
  COMMAND(WS_CMD_DS_STOP, 28, AtOnce, l.DSStop()) \
  COMMAND(WS_CMD_AUD_START, 29, AtOnce, l.AUDStart(c.payload)) \
  COMMAND(WS_CMD_AUD_STOP, 30, AtOnce, l.AUDStop()) \
  NAME_ONLY(WS_CMD_CONN_CLOSE, 31, ConnClose) \
  COMMAND(WS_CMD_CBD_QUERY, 36, AtOnce, l.CBDQueryProc(c.byteOrder, c.payload)) \
  COMMAND(WS_CMD_CBD_GET, 37, AtOnce, l.CBDGetProc(c.byteOrder, c.payload)) \
  COMMAND(WS_CMD_FILE_GET, 38, AtOnce, l.FileGetProc(c.byteOrder, c.payload)) \
  COMMAND(WS_CMD_FILE_SET, 39, FileSet, l.FileSetProc(c.byteOrder, c.payload.data, c.payload.data + kNameFieldSize, c.payload.size - static_cast<uint32_t>(kNameFieldSize))) \
  COMMAND(WS_CMD_RESTART, 40, AtOnce, l.RestartProc(c.conn, c.payload)) \
  COMMAND(WS_CMD_GET_VIDEO_INPUT_NAMES, 41, AtOnce, l.RecGetInputDeviceName(c.conn, platform::CaptureKind::Video)) \
  COMMAND(WS_CMD_CAM_START, 42, AtOnce, l.SSSCamStart(c.payload)) \
  COMMAND(WS_CMD_CAM_STOP, 43, AtOnce, l.CamStop()) \
  COMMAND(WS_CMD_SET_VIDEO_PARAM, 46, AtOnce, l.SetVideoParam(c.conn, c.payload)) \
  COMMAND(WS_CMD_GET_VIDEO_PARAM, 47, AtOnce, l.GetVideoParam(c.conn, c.payload)) \
  COMMAND(WS_CMD_START_RECORD, 48, AtOnce, l.StartRecord(c.conn, c.payload)) \
  COMMAND(WS_CMD_STOP_RECORD, 49, AtOnce, l.StopRecord(c.conn, c.payload)) \
  COMMAND(WS_CMD_START_PUSH, 50, AtOnce, l.StartPush(c.conn, c.payload)) \
  COMMAND(WS_CMD_STOP_PUSH, 51, AtOnce, l.StopPush(c.conn, c.payload)) \
  COMMAND(WS_CMD_GET_RTMP_PORT, 52, AtOnce, l.GetRtmpPort(c.conn)) \
  COMMAND(WS_CMD_SET_MIC_VOL, 53, AtOnce, l.SetMicVol(c.conn, c.payload)) \
  COMMAND(WS_CMD_GET_MIC_VOL, 54, AtOnce, l.GetMicVol(c.conn)) \
  COMMAND(WS_CMD_SET_CONFIG, 55, AtOnce, l.SetConfigValue(c.conn, c.payload)) \
  COMMAND(WS_CMD_GET_CONFIG, 56, AtOnce, l.GetConfigValue(c.conn, c.payload)) \
  COMMAND(WS_CMD_EXT_INPUT, 57, ToMainEnded, l.ProcessExtInputCmd(c.conn, c.payload.present() ? c.payload.data : nullptr, c.payload.size)) \
  NUMBER_ONLY(58, ToMainEnded) \
  NUMBER_ONLY(59, ToMainEnded) \
  NUMBER_ONLY(60, ToMainEnded) \
  NUMBER_ONLY(61, ToMainEnded) \
  NUMBER_ONLY(62, ToMainEnded) \
  NUMBER_ONLY(63, ToMainEnded) \
  NUMBER_ONLY(64, ToMainEnded)
// clang-format on
