// The check every binary message passes before it reaches the service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

// True when the message holds its whole 8-byte header and at least the payload bytes its
// length field claims (byte order by byte 2, as the service reads it). Handlers trust the
// length field, so a shorter message would make them read past its end: it is dropped
// with a warning naming the connection. Extra bytes beyond the length are allowed.
bool CheckMessage(const uint8_t* data, size_t size, uint32_t conn);

// The size the header claims for the whole message (8 + its length field), or 0 while fewer
// than 8 bytes of it are there.
uint64_t ClaimedSize(const uint8_t* data, size_t size);

}  // namespace vantor
