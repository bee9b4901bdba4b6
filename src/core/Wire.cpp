/*
 * Reads and builds messages at byte level, with no state kept between calls. Integers are put
 * together and taken apart with shifts, so the result depends on the byte-order flag alone, not on
 * the machine's own order or on alignment. A flag of 1 means big-endian; any other value means
 * little-endian.
 */
#include "core/Wire.h"

#include <cstring>

namespace wire {

uint16_t GetU16(const uint8_t* p, int byteOrder) {
  return byteOrder == 1 ? static_cast<uint16_t>(p[0] << 8 | p[1])
                        : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t GetU32(const uint8_t* p, int byteOrder) {
  if (byteOrder == 1)
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

void PutU16(uint8_t* p, uint16_t value, int byteOrder) {
  uint8_t hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value);
  p[0] = byteOrder == 1 ? hi : lo;
  p[1] = byteOrder == 1 ? lo : hi;
}

void PutU32(uint8_t* p, uint32_t value, int byteOrder) {
  for (int i = 0; i < 4; ++i) {
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    // For 0x01020304, i = 0 yields 0x04, which goes to p[3] in big-endian order and to p[0]
    // otherwise.
    p[byteOrder == 1 ? 3 - i : i] = b;
  }
}

std::vector<uint8_t> NewMessage(uint16_t code, uint32_t payloadSize, int byteOrder,
                                uint8_t flagByte) {
  // Byte 3 of the header is not written below, so it keeps the 0 from this fill.
  std::vector<uint8_t> m(kHeaderSize + payloadSize, 0);
  PutU16(m.data(), code, byteOrder);
  m[2] = flagByte;
  PutU32(m.data() + 4, payloadSize, byteOrder);
  return m;
}

std::string_view RequestText(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return {};
  const void* zero = std::memchr(data, 0, size);
  size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
  // The view points into the caller's buffer, so it must not outlive the message.
  return {reinterpret_cast<const char*>(data), n};
}

std::string LogText(std::string_view text) {
  if (text.size() <= kLogTextBytes) return std::string(text);
  std::string cut(text.substr(0, kLogTextBytes));
  cut += "...(";
  cut += std::to_string(text.size() - kLogTextBytes);
  cut += " more bytes)";
  return cut;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  // An empty separator would be found at `start` again and again without advancing it.
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    // "image  png" with two blanks gives "image" and "png"; "image " gives "image" and an empty
    // last piece.
    if (at > start) pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace wire
