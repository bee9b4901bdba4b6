// The command table against the WebSocket library's names: a code the table names must be
// the code the library names the same way, and the other way round, so the dispatcher's log
// line and the table can never disagree.
#include <gtest/gtest.h>

#include <string>

#include "core/CommandTable.h"
#include "vantor/vantor.h"

namespace {

TEST(CommandTable, EveryRowAgreesWithTheLibrarysName) {
  for (const commands::Command& row : commands::kCommands) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(std::string(get_ws_cmd_name(row.code)), row.name != nullptr ? row.name : "unknown");
  }
}

TEST(CommandTable, EveryNamedCodeHasARow) {
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const std::string name = get_ws_cmd_name(static_cast<uint16_t>(code));
    if (name == "unknown") continue;
    const commands::Command* row = commands::Find(static_cast<uint16_t>(code));
    ASSERT_NE(row, nullptr) << name;
    ASSERT_NE(row->name, nullptr) << name;
    EXPECT_EQ(name, row->name);
  }
}

TEST(CommandTable, HandlersWhereTheRouteCallsThem) {
  for (const commands::Command& row : commands::kCommands) {
    SCOPED_TRACE(row.code);
    switch (row.route) {
      case commands::Route::AtOnce:
      case commands::Route::FileSet:
        EXPECT_NE(row.handler, nullptr);
        break;
      case commands::Route::Ignore:
      case commands::Route::ConnClose:
      case commands::Route::Logout:
        EXPECT_EQ(row.handler, nullptr);
        break;
      case commands::Route::ToMain:
      case commands::Route::ToMainEnded:
        break;  // a posted code without a handler is logged as unknown on the main thread
    }
  }
}

TEST(CommandTable, CodesWithoutARowAreUnknown) {
  for (uint16_t code : {0, 32, 33, 34, 35, 44, 45, 65, 100, 0xFFFF})
    EXPECT_EQ(commands::Find(code), nullptr) << code;
}

}  // namespace
