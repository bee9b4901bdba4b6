// The command dispatcher: every binary message from a page enters here, on the WebSocket
// library's delivery thread. It converts the header, logs, and by the command's row either
// calls its handler at once or copies the message to the main thread, which calls it there.
#include <cstring>
#include <new>

#include "core/CommandTable.h"
#include "core/Live.h"
#include "core/MessageCodes.h"
#include "platform/ThreadMessages.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

extern uint32_t g_dwMainThreadId;

namespace {

// The main thread takes at most one copy per 10 ms pass; without a bound on the bytes
// waiting for it, one page sending large commands quickly could make the service hold
// gigabytes. Past the bound a copy is refused as if no memory could be had.
constexpr size_t kMaxPostedBytes = size_t{64} << 20;

size_t CopySize(uint16_t code, uint32_t length) {
  return size_t{length} + kHeaderSize + commands::ExtraCopyBytes(code);
}

void ReleaseCopy(uint8_t* copy, std::atomic<size_t>& posted) {
  uint16_t code;
  uint32_t length;
  std::memcpy(&code, copy, sizeof code);
  std::memcpy(&length, copy + 4, sizeof length);
  posted.fetch_sub(CopySize(code, length));
  delete[] copy;
}

// The byte order of the last message received decides the order of everything sent.
int StoreByteOrder(std::atomic<int>& stored, const uint8_t* message) {
  const int byteOrder = message[2] == 1 ? 1 : 0;
  stored.store(byteOrder, std::memory_order_relaxed);
  return byteOrder;
}

}  // namespace

void LiveWsCallback(uint8_t* message, uint32_t conn) { g_Live.process_message(message, conn); }

void LiveWsIncompleteCallback(const uint8_t* message, uint32_t size, uint32_t) {
  g_Live.process_incomplete_message(message, size);
}

// Every message sets the stored order, also one too short to be a command; the library has
// already logged it as dropped, and nothing else is done with it.
void CLive::process_incomplete_message(const uint8_t* message, uint32_t size) {
  if (size > 2) StoreByteOrder(m_nByteOrder, message);
}

void CLive::process_message(uint8_t* message, uint32_t conn) {
  const int byteOrder = StoreByteOrder(m_nByteOrder, message);
  const uint16_t code = wire::GetU16(message, byteOrder);
  const uint32_t length = wire::GetU32(message + 4, byteOrder);
  std::memcpy(message, &code, sizeof code);
  std::memcpy(message + 4, &length, sizeof length);

  log_write(kLogInfo, "CLive::process_ws_msg, cmd=%s\n", get_ws_cmd_name(code));

  Payload payload;
  if (length != 0) payload = {message + kHeaderSize, length};
  const commands::Call call{code, byteOrder, payload, conn, message};

  const commands::Command* row = commands::Find(code);
  if (row == nullptr) {
    log_write(kLogWarning, "CLive::process_message, unknown message: %d\n", code);
    return;
  }
  if (commands::RunsOnMainThread(*row)) {
    uint8_t* copy = CopyForMainThread(call, code);
    if (copy == nullptr) {
      log_write(kLogError, "CLive::process_message, new buf failed, cmd=%d\n", code);
      return;
    }
    PostToMainThread(copy, conn);
    return;
  }
  if (row->handler != nullptr) (this->*row->handler)(call);
}

uint8_t* CLive::CopyForMainThread(const Call& c, uint16_t code) {
  const uint32_t length = c.payload.size;
  const size_t size = CopySize(code, length);
  if (m_nPostedBytes.fetch_add(size) + size > kMaxPostedBytes) {
    m_nPostedBytes.fetch_sub(size);
    return nullptr;
  }
  auto* copy = new (std::nothrow) uint8_t[size];
  if (copy == nullptr) {
    m_nPostedBytes.fetch_sub(size);
    return nullptr;
  }
  std::memcpy(copy, c.message, size_t{length} + kHeaderSize);
  std::memcpy(copy, &code, sizeof code);
  std::memset(copy + kHeaderSize + length, 0, commands::ExtraCopyBytes(code));
  return copy;
}

void CLive::PostToMainThread(uint8_t* copy, uint32_t conn) {
  if (!platform::PostToThread(g_dwMainThreadId, WM_LIVE_WS_MSG, reinterpret_cast<uintptr_t>(copy),
                              static_cast<intptr_t>(conn)))
    ReleaseCopy(copy, m_nPostedBytes);
}

void CLive::on_msg_process(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  log_write(kLogInfo, "CLive::on_msg_process, msg=%u\n", msg);
  if (msg == WM_LIVE_WS_MSG) {
    on_ws_msg(reinterpret_cast<uint8_t*>(wParam), static_cast<uint32_t>(lParam));
  } else if (msg > WM_LIVE_UNUSED_LAST && msg < WM_LIVE_WS_MSG) {
    log_write(kLogWarning, "CLive::on_msg_process, msg unknown is %u\n", msg);
  }
}

void CLive::on_ws_msg(uint8_t* copy, uint32_t conn) {
  uint16_t code;
  uint32_t length;
  std::memcpy(&code, copy, sizeof code);
  std::memcpy(&length, copy + 4, sizeof length);
  const commands::Command* row = commands::Find(code);
  if (row != nullptr && commands::RunsOnMainThread(*row) && row->handler != nullptr) {
    Payload payload;
    if (length != 0) payload = {copy + kHeaderSize, length};
    (this->*row->handler)(Call{code, copy[2] == 1 ? 1 : 0, payload, conn, copy});
  } else {
    log_write(kLogWarning, "CLive::on_ws_msg, unknown message: %d\n", code);
  }
  ReleaseCopy(copy, m_nPostedBytes);
}

void CLive::DropPostedCopies() {
  while (const std::optional<platform::ThreadMessage> m = platform::TakeMessage())
    if (m->message == WM_LIVE_WS_MSG) ReleaseCopy(reinterpret_cast<uint8_t*>(m->wParam), m_nPostedBytes);
}
