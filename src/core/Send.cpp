// The two ways of sending and the reply helpers shared by every handler. Each helper reads
// the stored byte order once, so the byte order and byte 2 of one message always agree.
#include "core/Send.h"

#include <new>

#include "core/Live.h"
#include "vantor/vantor.h"

void SendToAll(const std::vector<uint8_t>& message) {
  ws_send(message.data(), static_cast<uint32_t>(message.size()));
}

void SendTo(uint32_t conn, const std::vector<uint8_t>& message) {
  ws_send2(message.data(), static_cast<uint32_t>(message.size()), conn);
}

CSendBatch::CSendBatch() { ws_gather(1); }

CSendBatch::~CSendBatch() { ws_gather(0); }

void CLive::SendTextReply(uint32_t conn, uint16_t code, std::string_view text) const {
  const int byteOrder = ByteOrder();
  try {
    const uint32_t length = text.empty() ? 0 : static_cast<uint32_t>(text.size() + 1);
    std::vector<uint8_t> m = wire::NewMessage(code, length, byteOrder, 0);
    std::copy(text.begin(), text.end(), m.begin() + kHeaderSize);
    SendTo(conn, m);
  } catch (const std::bad_alloc&) {
    // No memory for the reply: it is not sent.
  }
}

void CLive::SendStatusToAll(uint16_t code, bool flagByte) const {
  const int byteOrder = ByteOrder();
  SendToAll(wire::NewMessage(code, 0, byteOrder, flagByte ? static_cast<uint8_t>(byteOrder) : 0));
}

void CLive::SendStatusTo(uint32_t conn, uint16_t code, bool flagByte) const {
  const int byteOrder = ByteOrder();
  SendTo(conn, wire::NewMessage(code, 0, byteOrder, flagByte ? static_cast<uint8_t>(byteOrder) : 0));
}
