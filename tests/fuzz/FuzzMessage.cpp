// The message path: bytes as the WebSocket library receives them, through the library's own
// length check, the dispatcher (CLive::process_message) and every handler, then the main
// thread's side (on_msg_process) for what was handed over. The send and log functions are
// the recording doubles; every message the service sends must be well formed.
//
// An input is a sequence of messages, one after another, each 8 + its length field bytes
// (the byte order chosen by its byte 2, as the service reads it); a last message whose
// length claims more than is left goes to the library's check as it is, and is dropped there.
// Each message travels in a heap buffer of its exact size, so a read past it is caught.
//
// Run it in a folder of its own (run.sh does): file set (39) writes files beside the
// executable, which is the service folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Fakes.h"
#include "MessageCheck.h"
#include "core/Live.h"
#include "platform/ThreadMessages.h"

namespace {

uint32_t LengthField(const uint8_t* m) {
  uint32_t le, be = 0;
  std::memcpy(&le, m + 4, 4);
  for (int i = 0; i < 4; ++i) be = (be << 8) | m[4 + i];
  return m[2] == 1 ? be : le;
}

void RunMainThreadSide() {
  while (const std::optional<platform::ThreadMessage> m = platform::TakeMessage()) {
    if (m->message >= 3143 && m->message <= 3169) g_Live.on_msg_process(m->message, m->wParam, m->lParam);
  }
}

// Header + length field agree with the bytes sent: little- or big-endian length equal to
// the payload's size, the whole message's size (pen messages, code 119), or 0 for the
// 12-byte reason replies.
void CheckSent() {
  for (const auto& s : fakes::Sent()) {
    const auto& b = s.bytes;
    if (b.size() < 8) {
      std::fprintf(stderr, "sent a message of %zu bytes\n", b.size());
      std::abort();
    }
    uint32_t le, be = 0;
    std::memcpy(&le, b.data() + 4, 4);
    for (int i = 0; i < 4; ++i) be = (be << 8) | b[4 + i];
    const size_t payload = b.size() - 8;
    const bool ok = le == payload || be == payload || le == b.size() || (le == 0 && b.size() == 12);
    if (!ok) {
      std::fprintf(stderr, "sent a message of %zu bytes with length field %u/%u\n", b.size(), le, be);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // This thread is the main thread: the dispatcher posts its copies here.
  g_dwMainThreadId = platform::CurrentThreadId();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fakes::Reset();
  size_t at = 0;
  uint32_t conn = 1;
  while (size - at >= 8) {
    const uint8_t* m = data + at;
    const uint64_t want = 8 + uint64_t{LengthField(m)};
    const size_t n = want <= size - at ? static_cast<size_t>(want) : size - at;
    std::unique_ptr<uint8_t[]> message(new uint8_t[n]);
    std::memcpy(message.get(), m, n);
    if (vantor::CheckMessage(message.get(), n, conn)) g_Live.process_message(message.get(), conn);
    message.reset();
    RunMainThreadSide();
    at += n;
    ++conn;
  }
  CheckSent();
  fakes::Reset();
  return 0;
}
