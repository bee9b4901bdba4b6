// What every libvantor test shares: the service side (the callback that records what it is
// handed), messages in the wire format, the service folder of this program with its settings
// file and log, and one run of ws_run on a free port in a thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestClient.h"

namespace vantor_test {

// ---- what the service side sees ----

// The length field by the byte-order rule (the library has checked it against the size).
uint32_t LengthOf(const uint8_t* m);

struct CDelivered {
  uint32_t m_nConn;
  Bytes m_message;
  bool m_bIncomplete = false;  // handed to the incomplete-message callback
};

// The callback of every test: records each message and runs the test's own reaction.
class CRecorder {
 public:
  static CRecorder& Get();

  void Reset(std::function<void(uint8_t*, uint32_t)> reaction = {});

  // Waits until `count` messages have arrived; returns them all.
  std::vector<CDelivered> WaitFor(size_t count, std::chrono::milliseconds limit = 10s);

  std::vector<CDelivered> All();

  static void Callback(uint8_t* message, uint32_t conn);

  static void Incomplete(const uint8_t* message, uint32_t size, uint32_t conn);

 private:
  void OnMessage(uint8_t* message, uint32_t conn);

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<CDelivered> m_delivered;
  std::function<void(uint8_t*, uint32_t)> m_reaction;
};

void Echo(uint8_t* message, uint32_t conn);

// Holds the delivery thread in the callback of the first message with `code`, as a modal
// dialog holds it, until Release or the end of the object. It sets the recorder's reaction
// (and so clears what the recorder has seen).
class CHeldDelivery {
 public:
  explicit CHeldDelivery(uint16_t code);
  ~CHeldDelivery() { Release(); }
  CHeldDelivery(const CHeldDelivery&) = delete;
  CHeldDelivery& operator=(const CHeldDelivery&) = delete;

  // True once the delivery thread is in that callback.
  bool WaitUntilHeld(std::chrono::milliseconds limit = 10s);
  void Release();

 private:
  struct CState {
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bHeld = false;
    bool m_bReleased = false;
  };
  std::shared_ptr<CState> m_pState = std::make_shared<CState>();
};

// ---- messages ----

// Header (little-endian unless flag 1) and payload; `length` overrides the length field.
Bytes Message(uint16_t code, const Bytes& payload, uint8_t flag = 0, std::optional<uint32_t> length = {});

uint16_t CodeOf(const Bytes& m);

// ---- the service folder of this program ----

std::filesystem::path ServiceDir();

void WriteConfig(const std::string& webSocketLines);

std::string LogText();

// Log lines written since the test began.
class CLogMark {
 public:
  CLogMark() : m_nStart(LogText().size()) {}
  std::string Since() const {
    const std::string all = LogText();
    return all.size() > m_nStart ? all.substr(m_nStart) : std::string();
  }
  bool Contains(const std::string& text) const { return Since().find(text) != std::string::npos; }

 private:
  size_t m_nStart;
};

// ---- one server run ----

constexpr int32_t kSecureSameAsPlain = -2;

class CServerRun {
 public:
  explicit CServerRun(const std::string& config = "", int32_t securePort = 0);

  ~CServerRun() { Stop(); }

  uint16_t Port() const { return m_nPort; }
  bool Ended() const { return m_bEnded; }

  int Stop();

 private:
  uint16_t m_nPort;
  int32_t m_nSecurePort;
  std::thread m_thread;
  std::atomic<int> m_nResult{-100};
  std::atomic<bool> m_bEnded{false};
};

// A connected page whose connection value the server has shown (by its first message).
struct CPage {
  CWsClient m_client;
  uint32_t m_nConn = 0;
};

void ConnectPage(CPage& page, uint16_t port, size_t alreadyDelivered);

class VantorTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// Waits until `done` holds, trying again while `limit` lasts; the result of the last try.
template <class Fn>
bool Eventually(Fn&& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace vantor_test
