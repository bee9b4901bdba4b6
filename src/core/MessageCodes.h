// Message codes. Commands (page to service) and messages the service sends are numbered
// independently: the same number can mean different things in the two directions.
#pragma once

#include <cstdint>

#include "core/CommandList.h"

// Commands, page to service: the named lines of CommandList.h.
#define QUINTAR_CODE(name, code, ...) name = code,
#define QUINTAR_NO_CODE(...)
enum : uint16_t { QUINTAR_COMMAND_LIST(QUINTAR_CODE, QUINTAR_CODE, QUINTAR_NO_CODE) };
#undef QUINTAR_CODE
#undef QUINTAR_NO_CODE

// Messages, service to page.
enum : uint16_t {
  WS_CMD_MOV_STOP_OK = 2,
  WS_CMD_MOV_PAUSE_OK = 4,
  WS_CMD_MOV_RESUME_FAIL = 7,
  WS_CMD_MOV_SEEK_OK = 8,
  WS_CMD_MOV_SEEK_FAIL = 9,
  WS_CMD_MOV_PROPERTY = 10,
  WS_CMD_SS_START_FAIL = 12,
  WS_CMD_SS_STOP_OK = 13,
  WS_CMD_REC_START_FAIL = 16,
  WS_CMD_REC_STOP_OK = 17,
  WS_CMD_VERSION_REPLY_A = 24,
  WS_CMD_VERSION_REPLY_B = 25,
  WS_CMD_VERSION_REPLY_C = 26,
  WS_CMD_REC_FILE_CANCEL = 52,
  WS_CMD_AUDIO_INPUT_NAMES = 53,
  WS_CMD_AUDIO_INPUT_NAMES_FAIL = 54,
  WS_CMD_DS_START_FAIL = 56,
  WS_CMD_DS_STOP_OK = 57,
  WS_CMD_AUD_START_FAIL = 60,
  WS_CMD_AUD_STOP_OK = 61,
  WS_CMD_CBD_HAS_IMAGE = 73,
  WS_CMD_CBD_NO_IMAGE = 74,
  WS_CMD_CBD_IMAGE = 75,
  WS_CMD_CBD_GET_FAIL = 76,
  WS_CMD_FILE_DATA = 77,
  WS_CMD_FILE_GET_FAIL = 78,
  WS_CMD_FILE_SET_OK = 79,
  WS_CMD_FILE_SET_FAIL = 80,
  WS_CMD_RESTART_OK = 81,
  WS_CMD_RESTART_FAIL = 82,
  WS_CMD_VIDEO_INPUT_NAMES = 83,
  WS_CMD_VIDEO_INPUT_NAMES_FAIL = 84,
  WS_CMD_CAM_START_FAIL = 86,
  WS_CMD_CAM_STOP_OK = 87,
  WS_CMD_SET_VIDEO_PARAM_FAIL = 94,
  WS_CMD_GET_VIDEO_PARAM_FAIL = 96,
  WS_CMD_START_RECORD_FAIL = 98,
  WS_CMD_STOP_RECORD_OK = 99,
  WS_CMD_START_PUSH_FAIL = 102,
  WS_CMD_STOP_PUSH_OK = 103,
  WS_CMD_RTMP_PORT = 105,
  WS_CMD_RTMP_PORT_FAIL = 106,
  WS_CMD_MIC_VOL_SET = 107,
  WS_CMD_MIC_VOL = 109,
  WS_CMD_SET_CONFIG_OK = 115,
  WS_CMD_SET_CONFIG_FAIL = 116,
  WS_CMD_GET_CONFIG_OK = 117,
  WS_CMD_GET_CONFIG_FAIL = 118,
  WS_CMD_EXT_INPUT_EVENT = 119,
};

// Thread message of the main thread carrying a posted copy of a command.
constexpr uint32_t WM_LIVE_WS_MSG = 3169;
// Kept: the main loop hands every thread message from WM_LIVE_FIRST to WM_LIVE_WS_MSG to the
// dispatcher, which logs each; nothing in this system posts the others (on Windows another
// program may), and those up to WM_LIVE_UNUSED_LAST are dropped without a second line.
constexpr uint32_t WM_LIVE_FIRST = 3143;
constexpr uint32_t WM_LIVE_UNUSED_LAST = 3158;
