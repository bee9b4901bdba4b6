// The codes of the protocol and their names: the commands a page sends, the messages the
// service sends, the sub-codes of the pen messages, and which messages carry what.

/** Commands, page to service. */
export const Command = Object.freeze({
  MOV_STOP: 2, MOV_PAUSE: 3, MOV_RESUME: 4, MOV_SEEK: 5,
  SS_START: 6, SS_STOP: 7, REC_START: 8, REC_STOP: 9,
  VERSION_QUERY_A: 13, VERSION_QUERY_B: 14, VERSION_QUERY_C: 15,
  QAV_LOGOUT: 17,
  GET_AUDIO_INPUT_NAMES: 26, DS_START: 27, DS_STOP: 28, AUD_START: 29, AUD_STOP: 30,
  CONN_CLOSE: 31,
  CBD_QUERY: 36, CBD_GET: 37, FILE_GET: 38, FILE_SET: 39, RESTART: 40,
  GET_VIDEO_INPUT_NAMES: 41, CAM_START: 42, CAM_STOP: 43,
  SET_VIDEO_PARAM: 46, GET_VIDEO_PARAM: 47, START_RECORD: 48, STOP_RECORD: 49,
  START_PUSH: 50, STOP_PUSH: 51, GET_RTMP_PORT: 52, SET_MIC_VOL: 53, GET_MIC_VOL: 54,
  SET_CONFIG: 55, GET_CONFIG: 56, EXT_INPUT: 57,
});

/** Messages, service to page (numbered independently of the commands). */
export const Reply = Object.freeze({
  MOV_STOP_OK: 2, MOV_PAUSE_OK: 4, MOV_RESUME_FAIL: 7, MOV_SEEK_OK: 8, MOV_SEEK_FAIL: 9,
  MOV_PROPERTY: 10, SS_START_FAIL: 12, SS_STOP_OK: 13, REC_START_FAIL: 16, REC_STOP_OK: 17,
  VERSION_REPLY_A: 24, VERSION_REPLY_B: 25, VERSION_REPLY_C: 26,
  REC_FILE_CANCEL: 52, AUDIO_INPUT_NAMES: 53, AUDIO_INPUT_NAMES_FAIL: 54,
  DS_START_FAIL: 56, DS_STOP_OK: 57, AUD_START_FAIL: 60, AUD_STOP_OK: 61,
  CBD_HAS_IMAGE: 73, CBD_NO_IMAGE: 74, CBD_IMAGE: 75, CBD_GET_FAIL: 76,
  FILE_DATA: 77, FILE_GET_FAIL: 78, FILE_SET_OK: 79, FILE_SET_FAIL: 80,
  RESTART_OK: 81, RESTART_FAIL: 82, VIDEO_INPUT_NAMES: 83, VIDEO_INPUT_NAMES_FAIL: 84,
  CAM_START_FAIL: 86, CAM_STOP_OK: 87, SET_VIDEO_PARAM_FAIL: 94, GET_VIDEO_PARAM_FAIL: 96,
  START_RECORD_FAIL: 98, STOP_RECORD_OK: 99, START_PUSH_FAIL: 102, STOP_PUSH_OK: 103,
  RTMP_PORT: 105, RTMP_PORT_FAIL: 106, MIC_VOL_SET: 107, MIC_VOL: 109,
  SET_CONFIG_OK: 115, SET_CONFIG_FAIL: 116, GET_CONFIG_OK: 117, GET_CONFIG_FAIL: 118,
  EXT_INPUT_EVENT: 119,
});

const REPLY_NAMES = new Map(Object.entries(Reply).map(([k, v]) => [v, `WS_CMD_${k}`]));
const COMMAND_NAMES = new Map(Object.entries(Command).map(([k, v]) => [v, `WS_CMD_${k}`]));

/** The name of a message the service sends, e.g. 81 → "WS_CMD_RESTART_OK". */
export function replyName(code) { return REPLY_NAMES.get(code) ?? `message ${code}`; }
/** The name of a command, e.g. 40 → "WS_CMD_RESTART". */
export function commandName(code) { return COMMAND_NAMES.get(code) ?? `command ${code}`; }

/** First payload byte of code 119. */
export const PenKind = Object.freeze({
  RESOLUTION: 1, POINT: 2, STATUS: 3,
  PENDO_CONNECT: 10, PENDO_DISCONNECT: 11, PENDO_REALTIME: 12, PENDO_POINT: 14,
});

/** Names of the robot pen status codes (0: a refresh found no usable device). */
export const PEN_STATUS_NAMES = Object.freeze({
  0: 'no device', 4: 'none', 5: 'standby', 6: 'scanning', 7: 'connecting', 8: 'connected',
  9: 'disconnecting', 10: 'reconnecting',
});

/** Sub-commands of command 57. */
export const ExtInput = Object.freeze({
  PEN_INIT: 0, PEN_UNINIT: 1, PEN_ROTATE: 2,
  PENDO_CONNECT: 10, PENDO_DISCONNECT: 11, PENDO_REALTIME: 12,
});

export const ClipboardFormat = Object.freeze({ jpg: 0, png: 1 });
// The formats' names and types by their number in the clipboard picture (message 75).
export const CLIPBOARD_FORMATS = ['jpg', 'png'];
export const CLIPBOARD_MIME = ['image/jpeg', 'image/png'];

// Messages that go to every connected page; the rest answer only the asking page.
export const BROADCAST_CODES = new Set([2, 4, 7, 8, 9, 10, 12, 13, 16, 17, 56, 57, 60, 61, 73, 74, 75, 76,
  77, 78, 79, 80, 86, 87, 105, 106, 119]);
// Messages whose whole payload is a text with its terminating zero byte.
export const TEXT_CODES = new Set([52, 94, 96, 98, 99, 102, 103, 105, 109, 115, 116, 117, 118]);
// Media failures that carry a 32-bit reason after a header whose length says 0.
export const REASON_CODES = new Set([12, 56, 86]);

export const REASONS = Object.freeze({ 1: 'the request had no payload', 4: 'no media engine' });
