// Names of the commands a page sends, for the dispatcher's log line.
#include <cstddef>

#include "core/CommandList.h"
#include "vantor/vantor.h"

namespace {

struct CommandName {
  uint16_t code;
  const char* name;
};

// The service's own list of commands (src/core/CommandList.h), so that the names logged and
// the codes dispatched cannot drift apart.
#define VANTOR_NAME_ROW(name, code, ...) CommandName{code, #name},
#define VANTOR_NO_ROW(...)
constexpr CommandName kCommandNames[] = {QUINTAR_COMMAND_LIST(VANTOR_NAME_ROW, VANTOR_NAME_ROW, VANTOR_NO_ROW)};
#undef VANTOR_NAME_ROW
#undef VANTOR_NO_ROW

}  // namespace

extern "C" const char* get_ws_cmd_name(uint16_t code) {
  for (const CommandName& entry : kCommandNames)
    if (entry.code == code) return entry.name;
  return "unknown";
}
