// get_ws_cmd_name: the name of every command code a page sends, "unknown" for the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "vantor/vantor.h"

namespace vantor_test {
namespace {

// Looks up every code of a small table through get_ws_cmd_name and compares the text it returns,
// not the pointer, with the expected name.
TEST(VantorCommandNames, NameEveryCommandAndUnknownOtherwise) {
  // The unknown codes lie right beside named ones (18 after 17, 32 after 31, 58 after 57) and at
  // both ends of uint16_t, 0 and 65535.
  const std::pair<uint16_t, const char*> cases[] = {
      {2, "WS_CMD_MOV_STOP"},           {9, "WS_CMD_REC_STOP"},      {13, "WS_CMD_VERSION_QUERY_A"},
      {15, "WS_CMD_VERSION_QUERY_C"},   {17, "WS_CMD_QAV_LOGOUT"},   {23, "WS_CMD_QAV_CLOSE_PLAYER"},
      {31, "WS_CMD_CONN_CLOSE"},        {39, "WS_CMD_FILE_SET"},     {47, "WS_CMD_GET_VIDEO_PARAM"},
      {57, "WS_CMD_EXT_INPUT"},         {0, "unknown"},              {1, "unknown"},
      {18, "unknown"},                  {32, "unknown"},             {58, "unknown"},
      {65, "unknown"},                  {65535, "unknown"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(get_ws_cmd_name(code), name) << code;
}

}  // namespace
}  // namespace vantor_test
