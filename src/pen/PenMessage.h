// Building the code-119 pen messages (WS_CMD_EXT_INPUT_EVENT). Unlike every other message,
// their code and length are always little-endian and the length counts the whole message,
// header included; byte 2 carries the stored byte-order flag and the payload fields follow
// that flag.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MessageCodes.h"
#include "core/Wire.h"

namespace pen {

// Kinds, the first payload byte.
enum : uint8_t {
  kKindResolution = 1,
  kKindPoint = 2,
  kKindStatus = 3,
  kKindPendoConnect = 10,
  kKindPendoDisconnect = 11,
  kKindPendoRealTime = 12,
  kKindPendoPoint = 14,
};

// A zeroed message of `size` bytes with the header and the kind filled in.
inline std::vector<uint8_t> NewPenMessage(uint32_t size, int byteOrder, uint8_t kind) {
  std::vector<uint8_t> m(size, 0);
  wire::PutU16(m.data(), WS_CMD_EXT_INPUT_EVENT, 0);
  m[2] = static_cast<uint8_t>(byteOrder);
  wire::PutU32(m.data() + 4, size, 0);
  m[8] = kind;
  return m;
}

}  // namespace pen
