// The command table: one row per code a page may send, made from the lines of CommandList.h,
// saying where the code's handler runs and which handler answers it. A code without a
// row (0, 32 to 35, 44, 45, 65 and above) is logged as unknown.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

#include "core/Call.h"
#include "core/CommandList.h"
#include "core/Live.h"
#include "core/MessageCodes.h"

namespace commands {

// Where a command's handler runs. What the command does, special cases included, is its
// handler's business.
enum class Route : uint8_t {
  AtOnce,       // on the WebSocket library's thread, inside the dispatcher
  ToMain,       // an exact copy (length + 8 bytes) goes to the main thread, which runs the handler
  ToMainEnded,  // as ToMain, with one zero byte after the copy so that a text always ends
};

using Handler = void (CLive::*)(const Call&);

struct Command {
  uint16_t code;
  const char* name;  // as get_ws_cmd_name gives it; nullptr for the codes without a name
  Route route;
  Handler handler;   // nullptr: nothing answers (on the main thread: logged as unknown)
};

#define QUINTAR_ROW(name, code, route, handler) Command{name, #name, Route::route, &CLive::handler},
#define QUINTAR_ROW_WITHOUT_HANDLER(name, code, route) Command{name, #name, Route::route, nullptr},
#define QUINTAR_ROW_WITHOUT_NAME(code, route) Command{code, nullptr, Route::route, nullptr},

// The rows of CommandList.h, in code order.
inline constexpr Command kCommands[] = {
    QUINTAR_COMMAND_LIST(QUINTAR_ROW, QUINTAR_ROW_WITHOUT_HANDLER, QUINTAR_ROW_WITHOUT_NAME)};

#undef QUINTAR_ROW
#undef QUINTAR_ROW_WITHOUT_HANDLER
#undef QUINTAR_ROW_WITHOUT_NAME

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

constexpr bool RunsOnMainThread(const Command& row) { return row.route != Route::AtOnce; }

// Bytes past the message that a copy for the main thread carries.
constexpr uint32_t ExtraCopyBytes(uint16_t code) {
  const Command* row = Find(code);
  return row != nullptr && row->route == Route::ToMainEnded ? 1 : 0;
}

}  // namespace commands
