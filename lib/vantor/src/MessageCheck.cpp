/*
 * Reads the length field of a message's header, to reject messages cut short and to tell how large
 * one claims to be.
 */
#include "MessageCheck.h"

#include "quillet/quillet.h"

namespace vantor {
namespace {

constexpr size_t kHeaderSize = 8;

// Needs all 8 header bytes. Bytes 4 to 7 holding 0, 0, 1, 0 give 256 when byte 2 is 1, and 65536
// otherwise.
uint32_t LengthField(const uint8_t* data) {
  const bool bigEndian = data[2] == 1;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = data[bigEndian ? 4 + i : 7 - i];
    length = (length << 8) | byte;
  }
  return length;
}

}  // namespace

bool CheckMessage(const uint8_t* data, size_t size, uint32_t conn) {
  if (size < kHeaderSize) {
    log_write(kLogWarning, "vantor::CSession::OnRead, conn=%u: message of %u bytes is shorter than the 8-byte header, dropped",
              conn, static_cast<unsigned>(size));
    return false;
  }
  const uint32_t length = LengthField(data);
  // Subtracting cannot wrap after the check above.
  if (length > size - kHeaderSize) {
    log_write(kLogWarning, "vantor::CSession::OnRead, conn=%u: length field %u exceeds the %u payload bytes received, dropped",
              conn, length, static_cast<unsigned>(size - kHeaderSize));
    return false;
  }
  return true;
}

uint64_t ClaimedSize(const uint8_t* data, size_t size) {
  // Added in 64 bits, so that the largest length field does not wrap.
  return size < kHeaderSize ? 0 : kHeaderSize + uint64_t{LengthField(data)};
}

}  // namespace vantor
