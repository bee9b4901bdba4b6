/*
 * Runs the server inside the test process and records what it delivers. CServerRun writes the
 * settings, runs ws_run on a thread of its own and waits for the port to answer; deliveries arrive
 * in the one CRecorder, which stores a copy, wakes waiting tests and then runs the test's
 * reaction. Tests find messages by their count since the last Reset, so SetUp has to clear the
 * recorder before a test connects its pages.
 */
#include "VantorFixture.h"

#include <fstream>
#include <sstream>

#include "platform/ExePath.h"
#include "vantor/vantor.h"

namespace vantor_test {

namespace fs = std::filesystem;

// ---- what the service side sees ----

uint32_t LengthOf(const uint8_t* m) {
  // Byte 2 picks the byte order of the length in bytes 4 to 7. A length of 300 is 00 00 01 2C when
  // it is 1, otherwise 2C 01 00 00.
  return m[2] == 1 ? (uint32_t{m[4]} << 24 | uint32_t{m[5]} << 16 | uint32_t{m[6]} << 8 | m[7])
                   : (uint32_t{m[7]} << 24 | uint32_t{m[6]} << 16 | uint32_t{m[5]} << 8 | m[4]);
}

CRecorder& CRecorder::Get() {
  static CRecorder recorder;
  return recorder;
}

void CRecorder::Reset(std::function<void(uint8_t*, uint32_t)> reaction) {
  std::lock_guard lock(m_lock);
  m_delivered.clear();
  m_reaction = std::move(reaction);
}

std::vector<CDelivered> CRecorder::WaitFor(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_lock);
  // The outcome is not reported: after the limit the caller gets what has come so far, and it may
  // also get more than `count`, so callers check the size.
  m_changed.wait_for(lock, limit, [&] { return m_delivered.size() >= count; });
  return m_delivered;
}

std::vector<CDelivered> CRecorder::All() {
  std::lock_guard lock(m_lock);
  return m_delivered;
}

void CRecorder::Callback(uint8_t* message, uint32_t conn) { Get().OnMessage(message, conn); }

void CRecorder::Incomplete(const uint8_t* message, uint32_t size, uint32_t conn) {
  CRecorder& self = Get();
  {
    std::lock_guard lock(self.m_lock);
    // Copies `size` bytes instead of trusting the header's length, and runs no reaction.
    self.m_delivered.push_back({conn, Bytes(message, message + size), true});
  }
  self.m_changed.notify_all();
}

void CRecorder::OnMessage(uint8_t* message, uint32_t conn) {
  const uint32_t length = LengthOf(message);
  std::function<void(uint8_t*, uint32_t)> reaction;
  {
    std::lock_guard lock(m_lock);
    // Copied before the reaction runs, which gets a writable pointer and may change the bytes.
    m_delivered.push_back({conn, Bytes(message, message + 8 + length)});
    reaction = m_reaction;
  }
  m_changed.notify_all();
  // Called on a copy and without the lock: a reaction that blocks would otherwise stall WaitFor,
  // and one that calls All() would deadlock.
  if (reaction) reaction(message, conn);
}

void Echo(uint8_t* message, uint32_t conn) { ws_send2(message, 8 + LengthOf(message), conn); }

CHeldDelivery::CHeldDelivery(uint16_t code) {
  // Captures the shared state, not `this`, so the reaction does not touch this object. Reset also
  // drops everything recorded so far.
  CRecorder::Get().Reset([state = m_pState, code](uint8_t* message, uint32_t) {
    if (CodeOf(Bytes(message, message + 2)) != code) return;
    std::unique_lock lock(state->m_lock);
    // Only the first message with this code is held; later ones pass straight through.
    if (state->m_bHeld) return;
    state->m_bHeld = true;
    state->m_changed.notify_all();
    // Bounded, so that a failed test still lets the server stop.
    state->m_changed.wait_for(lock, 60s, [&] { return state->m_bReleased; });
  });
}

bool CHeldDelivery::WaitUntilHeld(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_pState->m_lock);
  return m_pState->m_changed.wait_for(lock, limit, [&] { return m_pState->m_bHeld; });
}

void CHeldDelivery::Release() {
  {
    std::lock_guard lock(m_pState->m_lock);
    // Set under the lock so that a waiter about to sleep cannot miss it. Released before the
    // message comes, the reaction marks it held and goes on at once.
    m_pState->m_bReleased = true;
  }
  m_pState->m_changed.notify_all();
}

// ---- messages ----

Bytes Message(uint16_t code, const Bytes& payload, uint8_t flag, std::optional<uint32_t> length) {
  // `length` lets the header disagree with the payload: 2 bytes with length 5 give a 10-byte
  // message that claims 13.
  const uint32_t n = length.value_or(static_cast<uint32_t>(payload.size()));
  Bytes m(8);
  if (flag == 1) {
    m[0] = static_cast<uint8_t>(code >> 8), m[1] = static_cast<uint8_t>(code);
    m[4] = static_cast<uint8_t>(n >> 24), m[5] = static_cast<uint8_t>(n >> 16), m[6] = static_cast<uint8_t>(n >> 8),
    m[7] = static_cast<uint8_t>(n);
  } else {
    m[0] = static_cast<uint8_t>(code), m[1] = static_cast<uint8_t>(code >> 8);
    m[4] = static_cast<uint8_t>(n), m[5] = static_cast<uint8_t>(n >> 8), m[6] = static_cast<uint8_t>(n >> 16),
    m[7] = static_cast<uint8_t>(n >> 24);
  }
  m[2] = flag;
  m.resize(8 + payload.size());
  for (size_t i = 0; i < payload.size(); ++i) m[8 + i] = payload[i];
  return m;
}

// Reads low byte first whatever the flag: 1000 is E8 03 and comes back as 1000, but built with
// flag 1 it is 03 E8 and reads as 59395.
uint16_t CodeOf(const Bytes& m) { return static_cast<uint16_t>(m[0] | m[1] << 8); }

// ---- the service folder of this program ----

fs::path ServiceDir() { return fs::path(platform::ExecutableDir()); }

void WriteConfig(const std::string& webSocketLines) {
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // server starts.
  std::ofstream(ServiceDir() / VANTOR_SETTINGS_FILE, std::ios::trunc) << "[WebSocket]\n" << webSocketLines;
}

std::string LogText() {
  std::ifstream in(ServiceDir() / "quintar.log", std::ios::binary);
  std::ostringstream text;
  // Without a log file this inserts nothing and the result is empty.
  text << in.rdbuf();
  return text.str();
}

// ---- one server run ----

CServerRun::CServerRun(const std::string& config, int32_t securePort)
    : m_nPort(FreePort()), m_nSecurePort(securePort == kSecureSameAsPlain ? m_nPort : securePort) {
  WriteConfig(config);
  m_thread = std::thread([this] {
    m_nResult = ws_run(m_nPort, m_nSecurePort, &CRecorder::Callback);
    m_bEnded = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Also ends when ws_run has returned early or after 10 s, without failing the test itself.
  while (!m_bEnded && !CanConnect(m_nPort) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
}

int CServerRun::Stop() {
  if (m_thread.joinable()) {
    // A run that already ended needs no stop (one now would be kept for the next run).
    if (!m_bEnded) {
      // EXPECT, not ASSERT: the function returns a value, and the thread must be joined even when
      // the stop fails.
      EXPECT_EQ(ws_stop(), 0);
    }
    m_thread.join();
  }
  return m_nResult;
}

void ConnectPage(CPage& page, uint16_t port, size_t alreadyDelivered) {
  ASSERT_TRUE(page.m_client.Connect(port));
  ASSERT_TRUE(page.m_client.SendBinary(Message(1, {})));
  const auto delivered = CRecorder::Get().WaitFor(alreadyDelivered + 1);
  // The newest delivery is taken as this page's, so an exact count matters: the first page passes
  // 0 and waits for 1, the second passes 1 and waits for 2.
  ASSERT_EQ(delivered.size(), alreadyDelivered + 1);
  page.m_nConn = delivered.back().m_nConn;
}

void VantorTest::SetUp() {
  CRecorder::Get().Reset();
  ws_set_incomplete_callback(&CRecorder::Incomplete);
}

}  // namespace vantor_test
