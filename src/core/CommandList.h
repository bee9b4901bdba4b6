// Every code a page may send, in code order, one line each: the one list from which
// MessageCodes.h makes the command constants (WS_CMD_...), CommandTable.h the dispatcher's
// rows, and the WebSocket library its name table (get_ws_cmd_name). A code without a line
// (0, 32 to 35, 44, 45, 65 and above) is logged as unknown.
//
//   COMMAND(name, code, route, handler)  a named command and its handler: a member of CLive
//                                        taking the received commands::Call (core/Call.h)
//   NAME_ONLY(name, code, route)         a named code that nothing answers
//   NUMBER_ONLY(code, route)             a code without a name
//
// The route says only where the handler runs (commands::Route, CommandTable.h): AtOnce on the
// dispatcher's thread, ToMain and ToMainEnded on the main thread. A code without a handler is
// accepted and dropped at once, or logged as unknown on the main thread. Adding a command: the
// steps of docs/ARCHITECTURE.md ("Adding a command").
#pragma once

// clang-format off
#define QUINTAR_COMMAND_LIST(COMMAND, NAME_ONLY, NUMBER_ONLY) \
  NUMBER_ONLY(1, AtOnce) \
  COMMAND(WS_CMD_MOV_STOP, 2, AtOnce, MovStop) \
  COMMAND(WS_CMD_MOV_PAUSE, 3, AtOnce, MovPause) \
  COMMAND(WS_CMD_MOV_RESUME, 4, AtOnce, MovResume) \
  COMMAND(WS_CMD_MOV_SEEK, 5, AtOnce, MovSeek) \
  COMMAND(WS_CMD_SS_START, 6, AtOnce, SSStart) \
  COMMAND(WS_CMD_SS_STOP, 7, AtOnce, SSStop) \
  COMMAND(WS_CMD_REC_START, 8, AtOnce, RecStart) \
  COMMAND(WS_CMD_REC_STOP, 9, AtOnce, RecStop) \
  NUMBER_ONLY(10, AtOnce) \
  NUMBER_ONLY(11, AtOnce) \
  NUMBER_ONLY(12, AtOnce) \
  COMMAND(WS_CMD_VERSION_QUERY_A, 13, AtOnce, GetConfigVersion) \
  COMMAND(WS_CMD_VERSION_QUERY_B, 14, AtOnce, GetConfigVersion) \
  COMMAND(WS_CMD_VERSION_QUERY_C, 15, AtOnce, GetConfigVersion) \
  NUMBER_ONLY(16, AtOnce) \
  COMMAND(WS_CMD_QAV_LOGOUT, 17, AtOnce, LogoutTransaction) \
  NUMBER_ONLY(18, ToMain) \
  NAME_ONLY(WS_CMD_QAV_LEAVE_ROOM, 19, AtOnce) \
  NUMBER_ONLY(20, AtOnce) \
  NUMBER_ONLY(21, AtOnce) \
  NUMBER_ONLY(22, AtOnce) \
  NAME_ONLY(WS_CMD_QAV_CLOSE_PLAYER, 23, AtOnce) \
  NUMBER_ONLY(24, AtOnce) \
  NUMBER_ONLY(25, AtOnce) \
  COMMAND(WS_CMD_GET_AUDIO_INPUT_NAMES, 26, AtOnce, RecGetInputDeviceName) \
  COMMAND(WS_CMD_DS_START, 27, AtOnce, DSStart) \
  COMMAND(WS_CMD_DS_STOP, 28, AtOnce, DSStop) \
  COMMAND(WS_CMD_AUD_START, 29, AtOnce, AUDStart) \
  COMMAND(WS_CMD_AUD_STOP, 30, AtOnce, AUDStop) \
  COMMAND(WS_CMD_CONN_CLOSE, 31, AtOnce, ConnClose) \
  COMMAND(WS_CMD_CBD_QUERY, 36, AtOnce, CBDQueryProc) \
  COMMAND(WS_CMD_CBD_GET, 37, AtOnce, CBDGetProc) \
  COMMAND(WS_CMD_FILE_GET, 38, AtOnce, FileGetProc) \
  COMMAND(WS_CMD_FILE_SET, 39, AtOnce, FileSetProc) \
  COMMAND(WS_CMD_RESTART, 40, AtOnce, RestartProc) \
  COMMAND(WS_CMD_GET_VIDEO_INPUT_NAMES, 41, AtOnce, RecGetInputDeviceName) \
  COMMAND(WS_CMD_CAM_START, 42, AtOnce, SSSCamStart) \
  COMMAND(WS_CMD_CAM_STOP, 43, AtOnce, CamStop) \
  COMMAND(WS_CMD_SET_VIDEO_PARAM, 46, AtOnce, SetVideoParam) \
  COMMAND(WS_CMD_GET_VIDEO_PARAM, 47, AtOnce, GetVideoParam) \
  COMMAND(WS_CMD_START_RECORD, 48, AtOnce, StartRecord) \
  COMMAND(WS_CMD_STOP_RECORD, 49, AtOnce, StopRecord) \
  COMMAND(WS_CMD_START_PUSH, 50, AtOnce, StartPush) \
  COMMAND(WS_CMD_STOP_PUSH, 51, AtOnce, StopPush) \
  COMMAND(WS_CMD_GET_RTMP_PORT, 52, AtOnce, GetRtmpPort) \
  COMMAND(WS_CMD_SET_MIC_VOL, 53, AtOnce, SetMicVol) \
  COMMAND(WS_CMD_GET_MIC_VOL, 54, AtOnce, GetMicVol) \
  COMMAND(WS_CMD_SET_CONFIG, 55, AtOnce, SetConfigValue) \
  COMMAND(WS_CMD_GET_CONFIG, 56, AtOnce, GetConfigValue) \
  COMMAND(WS_CMD_EXT_INPUT, 57, ToMainEnded, ProcessExtInputCmd) \
  NUMBER_ONLY(58, ToMainEnded) \
  NUMBER_ONLY(59, ToMainEnded) \
  NUMBER_ONLY(60, ToMainEnded) \
  NUMBER_ONLY(61, ToMainEnded) \
  NUMBER_ONLY(62, ToMainEnded) \
  NUMBER_ONLY(63, ToMainEnded) \
  NUMBER_ONLY(64, ToMainEnded)
// clang-format on
