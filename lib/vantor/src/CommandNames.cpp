// Names of the commands a page sends, for the dispatcher's log line.
#include <cstddef>

#include "vantor/vantor.h"

namespace {

struct CommandName {
  uint16_t code;
  const char* name;
};

constexpr CommandName kCommandNames[] = {
    {2, "WS_CMD_MOV_STOP"},
    {3, "WS_CMD_MOV_PAUSE"},
    {4, "WS_CMD_MOV_RESUME"},
    {5, "WS_CMD_MOV_SEEK"},
    {6, "WS_CMD_SS_START"},
    {7, "WS_CMD_SS_STOP"},
    {8, "WS_CMD_REC_START"},
    {9, "WS_CMD_REC_STOP"},
    {13, "WS_CMD_VERSION_QUERY_A"},
    {14, "WS_CMD_VERSION_QUERY_B"},
    {15, "WS_CMD_VERSION_QUERY_C"},
    {17, "WS_CMD_QAV_LOGOUT"},
    {19, "WS_CMD_QAV_LEAVE_ROOM"},
    {23, "WS_CMD_QAV_CLOSE_PLAYER"},
    {26, "WS_CMD_GET_AUDIO_INPUT_NAMES"},
    {27, "WS_CMD_DS_START"},
    {28, "WS_CMD_DS_STOP"},
    {29, "WS_CMD_AUD_START"},
    {30, "WS_CMD_AUD_STOP"},
    {31, "WS_CMD_CONN_CLOSE"},
    {36, "WS_CMD_CBD_QUERY"},
    {37, "WS_CMD_CBD_GET"},
    {38, "WS_CMD_FILE_GET"},
    {39, "WS_CMD_FILE_SET"},
    {40, "WS_CMD_RESTART"},
    {41, "WS_CMD_GET_VIDEO_INPUT_NAMES"},
    {42, "WS_CMD_CAM_START"},
    {43, "WS_CMD_CAM_STOP"},
    {46, "WS_CMD_SET_VIDEO_PARAM"},
    {47, "WS_CMD_GET_VIDEO_PARAM"},
    {48, "WS_CMD_START_RECORD"},
    {49, "WS_CMD_STOP_RECORD"},
    {50, "WS_CMD_START_PUSH"},
    {51, "WS_CMD_STOP_PUSH"},
    {52, "WS_CMD_GET_RTMP_PORT"},
    {53, "WS_CMD_SET_MIC_VOL"},
    {54, "WS_CMD_GET_MIC_VOL"},
    {55, "WS_CMD_SET_CONFIG"},
    {56, "WS_CMD_GET_CONFIG"},
    {57, "WS_CMD_EXT_INPUT"},
};

}  // namespace

extern "C" const char* get_ws_cmd_name(uint16_t code) {
  for (const CommandName& entry : kCommandNames)
    if (entry.code == code) return entry.name;
  return "unknown";
}
