#include "MessageCheck.h"

#include "quillet/quillet.h"

namespace vantor {

bool CheckMessage(const uint8_t* data, size_t size, uint32_t conn) {
  constexpr size_t kHeaderSize = 8;
  if (size < kHeaderSize) {
    log_write(1, "vantor::CSession::OnRead, conn=%u: message of %u bytes is shorter than the 8-byte header, dropped",
              conn, static_cast<unsigned>(size));
    return false;
  }
  const bool bigEndian = data[2] == 1;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = data[bigEndian ? 4 + i : 7 - i];
    length = (length << 8) | byte;
  }
  if (length > size - kHeaderSize) {
    log_write(1, "vantor::CSession::OnRead, conn=%u: length field %u exceeds the %u payload bytes received, dropped",
              conn, length, static_cast<unsigned>(size - kHeaderSize));
    return false;
  }
  return true;
}

}  // namespace vantor
