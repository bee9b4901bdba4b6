// The wire format shared by every message: the 8-byte header, the byte-order rule, the
// request text, the text splitter, and a page's text as a log line holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Header of every message in both directions.
struct MessageHeader {
  uint16_t code;
  uint8_t byteOrder;  // 1: big-endian code, length and integer fields
  uint8_t reserved;
  uint32_t length;    // payload bytes after the header
};
static_assert(sizeof(MessageHeader) == 8);

constexpr size_t kHeaderSize = 8;

// A payload as the dispatcher hands it to a handler: the bytes after the header, or none
// (data == nullptr) when the length field is 0. Writable: some handlers convert fields in
// place.
struct Payload {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  bool present() const { return data != nullptr && size > 0; }
};

namespace wire {

// Integer fields in the order chosen by a byte-order flag (1 = big-endian).
uint16_t GetU16(const uint8_t* p, int byteOrder);
uint32_t GetU32(const uint8_t* p, int byteOrder);
void PutU16(uint8_t* p, uint16_t value, int byteOrder);
void PutU32(uint8_t* p, uint32_t value, int byteOrder);

// A message of header + payloadSize zero bytes, with code and length written in the
// given order and byte 2 = flagByte.
std::vector<uint8_t> NewMessage(uint16_t code, uint32_t payloadSize, int byteOrder,
                                uint8_t flagByte);

// The request text of a payload: its bytes up to the first zero byte or the end.
// Empty when the payload is absent.
std::string_view RequestText(const uint8_t* data, size_t size);
inline std::string_view RequestText(Payload p) { return RequestText(p.data, p.size); }

// A page's text as a log line holds it: the text itself up to 1 KiB, else its first 1024
// bytes followed by "...(N more bytes)". Every text from a page that a handler logs goes
// through it, so that no page can make a long line, nor rotate the log's history away.
constexpr size_t kLogTextBytes = 1024;
std::string LogText(std::string_view text);

// Splits `text` at every `separator`: a piece ending at a separator is kept only when not
// empty; the last piece (the whole text when there is no separator) is always kept, so
// the result has at least one piece.
std::vector<std::string> split(std::string_view text, std::string_view separator);

}  // namespace wire
