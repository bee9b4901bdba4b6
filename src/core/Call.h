// What every command handler is given: one received command, its header already in host
// order. Each handler reads its own arguments from it (core/CommandList.h names only the
// handler).
#pragma once

#include <cstdint>

#include "core/Wire.h"

namespace commands {

struct Call {
  uint16_t code;
  int byteOrder;           // this message's flag, 0 or 1: the one the dispatcher has just stored
  Payload payload;         // the bytes after the header; none when the length is 0
  uint32_t conn;           // the asking connection, for ws_send2
  const uint8_t* message;  // header and payload: what copies for the main thread are made of
};

}  // namespace commands
