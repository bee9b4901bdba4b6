// Fields of the fixed-layout media requests. A page may send fewer bytes than the layout:
// only the bytes that arrived are read, and a field (or the part of one) that did not
// arrive counts as zero or empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Wire.h"

namespace media {

// The 32-bit field at `offset`, in the given byte order.
inline int32_t FieldInt(Payload p, size_t offset, int byteOrder) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (p.data != nullptr && offset < p.size) {
    const size_t n = p.size - offset < 4 ? p.size - offset : 4;
    std::memcpy(bytes, p.data + offset, n);
  }
  return static_cast<int32_t>(wire::GetU32(bytes, byteOrder));
}

// The text of the field at `offset`, at most `fieldSize` bytes (0: up to the payload's
// end), ending at its first zero byte.
inline std::string FieldText(Payload p, size_t offset, size_t fieldSize = 0) {
  if (p.data == nullptr || offset >= p.size) return {};
  size_t n = p.size - offset;
  if (fieldSize != 0 && fieldSize < n) n = fieldSize;
  return std::string(wire::RequestText(p.data + offset, n));
}

}  // namespace media
