// The command table: one row per code a page may send, made from the lines of CommandList.h,
// saying how the dispatcher routes the code and which handler answers it. A code without a
// row (0, 32 to 35, 44, 45, 65 and above) is logged as unknown.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/CommandList.h"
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

#define QUINTAR_ROW(name, code, route, ...)                                              \
  Command{name, #name, Route::route,                                                    \
          []([[maybe_unused]] CLive& l, [[maybe_unused]] const Call& c) { __VA_ARGS__; }},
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

// Bytes past the message that a copy for the main thread carries.
constexpr uint32_t ExtraCopyBytes(uint16_t code) {
  const Command* row = Find(code);
  return row != nullptr && row->route == Route::ToMainEnded ? 1 : 0;
}

}  // namespace commands
