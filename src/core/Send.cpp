// Reply helpers shared by every handler. Each reads the stored byte order once, so the
// byte order and byte 2 of one message always agree.
#include <new>

#include "core/Live.h"
#include "vantor/vantor.h"

namespace {
uint32_t Size(const std::vector<uint8_t>& m) { return static_cast<uint32_t>(m.size()); }
}  // namespace

void CLive::SendTextReply(uint32_t conn, uint16_t code, std::string_view text) const {
  const int order = ByteOrder();
  try {
    const uint32_t length = text.empty() ? 0 : static_cast<uint32_t>(text.size() + 1);
    std::vector<uint8_t> m = wire::NewMessage(code, length, order, 0);
    std::copy(text.begin(), text.end(), m.begin() + kHeaderSize);
    ws_send2(m.data(), Size(m), conn);
  } catch (const std::bad_alloc&) {
    // No memory for the reply: it is not sent.
  }
}

void CLive::SendStatusToAll(uint16_t code, bool flagByte) const {
  const int order = ByteOrder();
  std::vector<uint8_t> m = wire::NewMessage(code, 0, order, flagByte ? static_cast<uint8_t>(order) : 0);
  ws_send(m.data(), Size(m));
}

void CLive::SendStatusTo(uint32_t conn, uint16_t code, bool flagByte) const {
  const int order = ByteOrder();
  std::vector<uint8_t> m = wire::NewMessage(code, 0, order, flagByte ? static_cast<uint8_t>(order) : 0);
  ws_send2(m.data(), Size(m), conn);
}
