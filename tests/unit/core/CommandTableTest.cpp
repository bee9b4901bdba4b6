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

// A handler answers a named command only; a code without a name is dropped at once or
// logged as unknown on the main thread.
TEST(CommandTable, OnlyNamedCommandsHaveHandlers) {
  for (const commands::Command& row : commands::kCommands) {
    SCOPED_TRACE(row.code);
    if (row.name == nullptr) {
      EXPECT_EQ(row.handler, nullptr);
    }
  }
}

// Only the rows run on the main thread get a copy, and only those routed ToMainEnded the
// zero byte after it.
TEST(CommandTable, ExtraByteOnlyForEndedCopies) {
  for (const commands::Command& row : commands::kCommands) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(commands::ExtraCopyBytes(row.code), row.route == commands::Route::ToMainEnded ? 1u : 0u);
  }
  EXPECT_EQ(commands::ExtraCopyBytes(0xFFFF), 0u);
}

TEST(CommandTable, CodesWithoutARowAreUnknown) {
  for (uint16_t code : {0, 32, 33, 34, 35, 44, 45, 65, 100, 0xFFFF})
    EXPECT_EQ(commands::Find(code), nullptr) << code;
}

}  // namespace
