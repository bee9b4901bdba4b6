// libvantor against real clients: each test runs ws_run on a free port in a thread, with
// the settings file it needs beside this program, and talks to it over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestClient.h"
#include "platform/ExePath.h"
#include "vantor/vantor.h"

namespace vantor_test {
namespace {

namespace fs = std::filesystem;

// ---- what the service side sees ----

// The length field by the byte-order rule (the library has checked it against the size).
uint32_t LengthOf(const uint8_t* m) {
  return m[2] == 1 ? (uint32_t{m[4]} << 24 | uint32_t{m[5]} << 16 | uint32_t{m[6]} << 8 | m[7])
                   : (uint32_t{m[7]} << 24 | uint32_t{m[6]} << 16 | uint32_t{m[5]} << 8 | m[4]);
}

struct CDelivered {
  uint32_t m_nConn;
  Bytes m_message;
  bool m_bIncomplete = false;  // handed to the incomplete-message callback
};

// The callback of every test: records each message and runs the test's own reaction.
class CRecorder {
 public:
  static CRecorder& Get() {
    static CRecorder recorder;
    return recorder;
  }

  void Reset(std::function<void(uint8_t*, uint32_t)> reaction = {}) {
    std::lock_guard lock(m_lock);
    m_delivered.clear();
    m_reaction = std::move(reaction);
  }

  // Waits until `count` messages have arrived; returns them all.
  std::vector<CDelivered> WaitFor(size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, limit, [&] { return m_delivered.size() >= count; });
    return m_delivered;
  }

  std::vector<CDelivered> All() {
    std::lock_guard lock(m_lock);
    return m_delivered;
  }

  static void Callback(uint8_t* message, uint32_t conn) { Get().OnMessage(message, conn); }

  static void Incomplete(const uint8_t* message, uint32_t size, uint32_t conn) {
    CRecorder& self = Get();
    {
      std::lock_guard lock(self.m_lock);
      self.m_delivered.push_back({conn, Bytes(message, message + size), true});
    }
    self.m_changed.notify_all();
  }

 private:
  void OnMessage(uint8_t* message, uint32_t conn) {
    const uint32_t length = LengthOf(message);
    std::function<void(uint8_t*, uint32_t)> reaction;
    {
      std::lock_guard lock(m_lock);
      m_delivered.push_back({conn, Bytes(message, message + 8 + length)});
      reaction = m_reaction;
    }
    m_changed.notify_all();
    if (reaction) reaction(message, conn);
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<CDelivered> m_delivered;
  std::function<void(uint8_t*, uint32_t)> m_reaction;
};



void Echo(uint8_t* message, uint32_t conn) { ws_send2(message, 8 + LengthOf(message), conn); }

// ---- messages ----

// Header (little-endian unless flag 1) and payload; `length` overrides the length field.
Bytes Message(uint16_t code, const Bytes& payload, uint8_t flag = 0, std::optional<uint32_t> length = {}) {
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

uint16_t CodeOf(const Bytes& m) { return static_cast<uint16_t>(m[0] | m[1] << 8); }

// ---- the service folder of this program ----

fs::path ServiceDir() { return fs::path(platform::ExecutableDir()); }

void WriteConfig(const std::string& webSocketLines) {
  std::ofstream(ServiceDir() / VANTOR_SETTINGS_FILE, std::ios::trunc) << "[WebSocket]\n" << webSocketLines;
}

std::string LogText() {
  std::ifstream in(ServiceDir() / "quintar.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  explicit CServerRun(const std::string& config = "", int32_t securePort = 0)
      : m_nPort(FreePort()), m_nSecurePort(securePort == kSecureSameAsPlain ? m_nPort : securePort) {
    WriteConfig(config);
    m_thread = std::thread([this] {
      m_nResult = ws_run(m_nPort, m_nSecurePort, &CRecorder::Callback);
      m_bEnded = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!m_bEnded && !CanConnect(m_nPort) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
  }

  ~CServerRun() { Stop(); }

  uint16_t Port() const { return m_nPort; }
  bool Ended() const { return m_bEnded; }

  int Stop() {
    if (m_thread.joinable()) {
      // A run that already ended needs no stop (one now would be kept for the next run).
      if (!m_bEnded) {
        EXPECT_EQ(ws_stop(), 0);
      }
      m_thread.join();
    }
    return m_nResult;
  }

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

void ConnectPage(CPage& page, uint16_t port, size_t alreadyDelivered) {
  ASSERT_TRUE(page.m_client.Connect(port));
  ASSERT_TRUE(page.m_client.SendBinary(Message(1, {})));
  const auto delivered = CRecorder::Get().WaitFor(alreadyDelivered + 1);
  ASSERT_EQ(delivered.size(), alreadyDelivered + 1);
  page.m_nConn = delivered.back().m_nConn;
}

class VantorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRecorder::Get().Reset();
    ws_set_incomplete_callback(&CRecorder::Incomplete);
  }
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

// ---- command names ----

TEST(VantorCommandNames, NameEveryCommandAndUnknownOtherwise) {
  const std::pair<uint16_t, const char*> cases[] = {
      {2, "WS_CMD_MOV_STOP"},           {9, "WS_CMD_REC_STOP"},      {13, "WS_CMD_VERSION_QUERY_A"},
      {15, "WS_CMD_VERSION_QUERY_C"},   {17, "WS_CMD_QAV_LOGOUT"},   {23, "WS_CMD_QAV_CLOSE_PLAYER"},
      {31, "WS_CMD_CONN_CLOSE"},        {39, "WS_CMD_FILE_SET"},     {47, "WS_CMD_GET_VIDEO_PARAM"},
      {57, "WS_CMD_EXT_INPUT"},         {0, "unknown"},              {1, "unknown"},
      {18, "unknown"},                  {32, "unknown"},             {58, "unknown"},
      {65, "unknown"},                  {65535, "unknown"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(get_ws_cmd_name(code), name) << code;
}

// ---- messages in and out ----

TEST_F(VantorTest, BinaryMessagesReachTheCallbackWholeAndEchoBack) {
  CRecorder::Get().Reset(Echo);
  CServerRun server;
  const std::vector<Bytes> messages = {
      Message(13, {}),                                  // header only
      Message(56, {'a', '.', 'b', 0}),                  // little-endian
      Message(56, {'a', '.', 'b', 0}, 1),               // big-endian
      Message(38, Bytes(70000, 0x5a)),                  // bigger than a frame buffer
      Message(38, {1, 2, 3, 4, 5}, 0, 2),               // bytes beyond the length are allowed
  };
  CWsClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  for (const Bytes& m : messages) {
    ASSERT_TRUE(client.SendBinary(m));
    const CReceived echo = client.Receive();
    ASSERT_EQ(echo.m_kind, CReceived::Kind::Binary) << echo.m_sError;
    EXPECT_EQ(echo.m_data, Bytes(m.begin(), m.begin() + 8 + LengthOf(m.data())));
  }
  const auto delivered = CRecorder::Get().WaitFor(messages.size());
  ASSERT_EQ(delivered.size(), messages.size());
  EXPECT_NE(delivered[0].m_nConn, 0u);
}

TEST_F(VantorTest, ConnectionValuesAreNonZeroAndNeverReused) {
  CServerRun server;
  std::set<uint32_t> seen;
  for (size_t i = 0; i < 4; ++i) {
    CPage page;
    ConnectPage(page, server.Port(), i);
    EXPECT_NE(page.m_nConn, 0u);
    EXPECT_TRUE(seen.insert(page.m_nConn).second) << page.m_nConn;
    page.m_client.Close();
  }
}

// Dropped messages that have a byte 2 (3 bytes or more) go to the incomplete-message
// callback, in order with the others, so that the service still sees their byte-order flag.
TEST_F(VantorTest, MalformedMessagesAreDroppedWithAWarningAndTheNextIsDelivered) {
  CServerRun server;
  CPage page;
  ConnectPage(page, server.Port(), 0);
  const CLogMark log;
  struct CCase {
    Bytes m_message;
    std::string m_sLogged;
    bool m_bHasFlag;  // shown to the incomplete-message callback
  };
  const std::vector<CCase> bad = {
      {Bytes{13, 0, 0, 0, 0, 0, 0}, "message of 7 bytes is shorter than the 8-byte header", true},
      {Bytes{}, "message of 0 bytes is shorter", false},
      {Bytes{13, 0}, "message of 2 bytes is shorter", false},
      {Bytes{0, 13, 1}, "message of 3 bytes is shorter", true},
      {Message(56, {1, 2, 3, 4}, 0, 5), "length field 5 exceeds the 4 payload bytes", true},
      {Message(56, {1, 2}, 1, 0x01000000), "length field 16777216 exceeds the 2 payload bytes", true},
      // Flag 2 is read little-endian: bytes 00 00 00 02 there say 0x02000000.
      {Bytes{56, 0, 2, 0, 0, 0, 0, 2, 9, 9}, "length field 33554432 exceeds the 2 payload bytes", true},
  };
  std::vector<CDelivered> expected;
  for (size_t i = 0; i < bad.size(); ++i) {
    ASSERT_TRUE(page.m_client.SendBinary(bad[i].m_message));
    const Bytes next = Message(static_cast<uint16_t>(100 + i), {});
    ASSERT_TRUE(page.m_client.SendBinary(next));
    if (bad[i].m_bHasFlag) expected.push_back({page.m_nConn, bad[i].m_message, true});
    expected.push_back({page.m_nConn, next, false});
  }
  const auto delivered = CRecorder::Get().WaitFor(1 + expected.size());
  ASSERT_EQ(delivered.size(), 1 + expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(delivered[1 + i].m_bIncomplete, expected[i].m_bIncomplete) << i;
    EXPECT_EQ(delivered[1 + i].m_message, expected[i].m_message) << i;
    EXPECT_EQ(delivered[1 + i].m_nConn, page.m_nConn) << i;
  }
  for (const CCase& c : bad)
    EXPECT_TRUE(log.Contains("conn=" + std::to_string(page.m_nConn) + ": " + c.m_sLogged)) << c.m_sLogged;
}

TEST_F(VantorTest, TextMessagesAreIgnored) {
  CServerRun server;
  CWsClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  ASSERT_TRUE(client.SendText("hello"));
  ASSERT_TRUE(client.SendText(std::string(reinterpret_cast<const char*>(Message(13, {}).data()), 8)));
  ASSERT_TRUE(client.SendBinary(Message(14, {})));
  const auto delivered = CRecorder::Get().WaitFor(1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(CodeOf(delivered[0].m_message), 14);  // delivery keeps order: the texts never came
}

TEST_F(VantorTest, MessagesOverTheSizeLimitCloseTheConnection) {
  CServerRun server("MAX_MESSAGE_SIZE=1024\n");
  CWsClient big;
  ASSERT_TRUE(big.Connect(server.Port()));
  ASSERT_TRUE(big.SendBinary(Message(39, Bytes(2000, 1))));
  // The server fails the connection with close code 1009 and does not wait for the answer,
  // so the client may see the close frame or only the cut connection.
  const CReceived answer = big.Receive();
  ASSERT_NE(answer.m_kind, CReceived::Kind::Binary);
  if (answer.m_kind == CReceived::Kind::Closed) {
    EXPECT_EQ(answer.m_nCloseCode, 1009);  // message too big
  }

  CPage page;
  ConnectPage(page, server.Port(), 0);
  ASSERT_TRUE(page.m_client.SendBinary(Message(39, Bytes(1000, 1))));
  EXPECT_EQ(CRecorder::Get().WaitFor(2).size(), 2u);
}

// Pages send the first piece of a message and stop there; the server buffers those pieces.
// Their bytes together are bounded: the page whose piece would pass the bound is closed with
// 1009 and its bytes are let go; finishing a message lets its bytes go too.
TEST_F(VantorTest, UnfinishedMessagesOfAllPagesAreBoundedTogether) {
  constexpr size_t kBound = 1000000;
  constexpr size_t kPiece = 300000;  // three fit, a fourth does not
  CRecorder::Get().Reset([](uint8_t* message, uint32_t conn) {
    if (message[0] == 13) Echo(message, conn);
  });
  CServerRun server("MAX_PENDING_BYTES=" + std::to_string(kBound) + "\n");
  constexpr size_t kPages = 6;
  CPage pages[kPages];
  for (size_t i = 0; i < kPages; ++i) ASSERT_NO_FATAL_FAILURE(ConnectPage(pages[i], server.Port(), i));
  const CLogMark log;

  // Each message: its first `first` bytes now, 100 more to finish it.
  auto messageOf = [](size_t first, uint8_t fill) { return Message(13, Bytes(first + 100 - 8, fill)); };
  auto sendFirstPiece = [](CPage& page, const Bytes& message, size_t first) {
    ASSERT_TRUE(page.m_client.SendPiece(Bytes(message.begin(), message.begin() + first), false));
    ASSERT_TRUE(page.m_client.PingAndAwaitAnswer());  // the server has read the piece
  };
  std::vector<Bytes> messages;
  for (size_t i = 0; i < 4; ++i) {
    messages.push_back(messageOf(kPiece, static_cast<uint8_t>(i)));
    ASSERT_NO_FATAL_FAILURE(sendFirstPiece(pages[i], messages[i], kPiece));
  }
  const CReceived refused = pages[3].m_client.Receive();
  ASSERT_EQ(refused.m_kind, CReceived::Kind::Closed) << refused.m_sError;
  EXPECT_EQ(refused.m_nCloseCode, 1009);
  EXPECT_TRUE(log.Contains("conn=" + std::to_string(pages[3].m_nConn) +
                           ": unfinished messages of all pages would pass 1000000 bytes"));

  // The refused page's bytes are no longer counted: 900000 + 90000 fit.
  messages.push_back(messageOf(90000, 4));
  ASSERT_NO_FATAL_FAILURE(sendFirstPiece(pages[4], messages[4], 90000));
  for (size_t i : {0, 1, 2, 4}) {
    const size_t first = i == 4 ? 90000 : kPiece;
    ASSERT_TRUE(pages[i].m_client.SendPiece(Bytes(messages[i].begin() + first, messages[i].end()), true));
    const CReceived echo = pages[i].m_client.Receive();
    ASSERT_EQ(echo.m_kind, CReceived::Kind::Binary) << i << " " << echo.m_sError;
    EXPECT_EQ(echo.m_data, messages[i]) << i;
  }
  // Finished messages are no longer counted either: 900000 fit again.
  const Bytes whole = messageOf(900000 - 100, 5);
  ASSERT_TRUE(pages[5].m_client.SendBinary(whole));
  const CReceived echo = pages[5].m_client.Receive();
  ASSERT_EQ(echo.m_kind, CReceived::Kind::Binary) << echo.m_sError;
  EXPECT_EQ(echo.m_data, whole);
}

TEST_F(VantorTest, WsSendReachesEveryPageAndWsSend2OnlyOne) {
  CServerRun server;
  CPage a, b;
  ConnectPage(a, server.Port(), 0);
  ConnectPage(b, server.Port(), 1);
  ASSERT_NE(a.m_nConn, b.m_nConn);

  const Bytes all = Message(105, {0x80, 0x07, 0, 0});
  EXPECT_EQ(ws_send(all.data(), static_cast<uint32_t>(all.size())), 0);
  const Bytes onlyB = Message(109, {'0', 0});
  EXPECT_EQ(ws_send2(onlyB.data(), static_cast<uint32_t>(onlyB.size()), b.m_nConn), 0);
  const Bytes onlyA = Message(117, {'x', 0});
  EXPECT_EQ(ws_send2(onlyA.data(), static_cast<uint32_t>(onlyA.size()), a.m_nConn), 0);

  EXPECT_EQ(a.m_client.Receive().m_data, all);
  EXPECT_EQ(a.m_client.Receive().m_data, onlyA);
  EXPECT_EQ(b.m_client.Receive().m_data, all);
  EXPECT_EQ(b.m_client.Receive().m_data, onlyB);

  // An unknown or closed connection is no receiver at all.
  EXPECT_NE(ws_send2(onlyA.data(), static_cast<uint32_t>(onlyA.size()), 0xfffffff0u), 0);
  a.m_client.Close();
  // The server forgets the page once its session has ended, a moment after the close.
  EXPECT_TRUE(Eventually([&] { return ws_send2(onlyA.data(), static_cast<uint32_t>(onlyA.size()), a.m_nConn) != 0; }));
  EXPECT_EQ(ws_send2(onlyB.data(), static_cast<uint32_t>(onlyB.size()), b.m_nConn), 0);
  EXPECT_EQ(b.m_client.Receive().m_data, onlyB);
}

// ---- threads: a blocked handler stops delivery only ----

TEST_F(VantorTest, ABlockedHandlerHoldsUpDeliveryButNotOtherPages) {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;
  CRecorder::Get().Reset([&](uint8_t* message, uint32_t) {
    if (message[0] != 99) return;
    std::unique_lock held(lock);
    entered = true;
    changed.notify_all();
    changed.wait_for(held, 20s, [&] { return released; });
  });
  CServerRun server;
  CPage a, b;
  ConnectPage(a, server.Port(), 0);
  ConnectPage(b, server.Port(), 1);

  ASSERT_TRUE(a.m_client.SendBinary(Message(99, {})));
  {
    std::unique_lock held(lock);
    ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return entered; }));
  }
  // More than the inbound bound piles up behind the blocked handler.
  constexpr uint16_t kQueued = 200;
  for (uint16_t i = 0; i < kQueued; ++i) ASSERT_TRUE(a.m_client.SendBinary(Message(1000 + i, {})));

  // Meanwhile the other page is written to and answers pings.
  const Bytes note = Message(119, {3, 1});
  ASSERT_TRUE(b.m_client.Ping());
  // The pong comes in between the notes, whenever the server has read the ping.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!b.m_client.PongSeen() && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(ws_send2(note.data(), static_cast<uint32_t>(note.size()), b.m_nConn), 0);
    ASSERT_EQ(b.m_client.Receive().m_data, note);
  }
  EXPECT_TRUE(b.m_client.PongSeen());
  EXPECT_EQ(ws_send(note.data(), static_cast<uint32_t>(note.size())), 0);
  EXPECT_EQ(b.m_client.Receive().m_data, note);
  EXPECT_EQ(a.m_client.Receive().m_data, note);

  {
    std::lock_guard held(lock);
    released = true;
  }
  changed.notify_all();
  const auto delivered = CRecorder::Get().WaitFor(3 + kQueued);
  ASSERT_EQ(delivered.size(), 3u + kQueued);
  for (uint16_t i = 0; i < kQueued; ++i) ASSERT_EQ(CodeOf(delivered[3 + i].m_message), 1000 + i);
}

TEST_F(VantorTest, APageOverItsSendQueueCapIsClosedAndOthersGoOn) {
  constexpr uint32_t kCap = 1 << 20;
  CServerRun server("SEND_QUEUE_LIMIT=" + std::to_string(kCap) + "\n");
  CPage slow, fast;
  ConnectPage(slow, server.Port(), 0);
  ConnectPage(fast, server.Port(), 1);
  const CLogMark log;

  // Far more than the cap and the kernel's socket buffers together; the reading page
  // takes each message before the next one goes out.
  constexpr int kMessages = 700;
  Bytes big = Message(77, Bytes(64 * 1024, 0xab));
  for (int i = 0; i < kMessages; ++i) {
    big[8] = static_cast<uint8_t>(i);
    ASSERT_EQ(ws_send(big.data(), static_cast<uint32_t>(big.size())), 0);
    const CReceived got = fast.m_client.Receive();
    ASSERT_EQ(got.m_kind, CReceived::Kind::Binary) << i << " " << got.m_sError;
    ASSERT_EQ(got.m_data[8], static_cast<uint8_t>(i));
  }
  EXPECT_TRUE(log.Contains("conn=" + std::to_string(slow.m_nConn) + ": more than 1048576 bytes wait to be sent"));

  int received = 0;
  CReceived got;
  while ((got = slow.m_client.Receive()).m_kind == CReceived::Kind::Binary) ++received;
  EXPECT_EQ(got.m_kind, CReceived::Kind::Error);
  EXPECT_LT(received, kMessages);

  ASSERT_TRUE(fast.m_client.SendBinary(Message(13, {})));
  EXPECT_EQ(CRecorder::Get().WaitFor(3).size(), 3u);
}

// ---- handshake rules ----

TEST_F(VantorTest, HostHeaderMustNameLoopback) {
  CServerRun server;
  struct CCase {
    std::string m_sHost;
    bool m_bAccepted;
  };
  const uint16_t port = server.Port();
  const std::string withPort = ":" + std::to_string(port);
  const CCase cases[] = {
      {"localhost", true},           {"localhost" + withPort, true}, {"LocalHost:80", true},
      {"127.0.0.1", true},           {"127.0.0.1" + withPort, true}, {"[::1]", true},
      {"[::1]" + withPort, true},    {"evil.example", false},        {"evil.example" + withPort, false},
      {"localhost.evil.example", false}, {"127.0.0.1.nip.io", false}, {"127.0.0.2", false},
      {"[::2]:80", false},           {"localhost:abc", false},       {"", false},
  };
  for (const CCase& c : cases) {
    CConnectOptions options;
    options.m_sHost = c.m_sHost;
    options.m_bHostAsIs = true;
    CWsClient client;
    int status = 0;
    EXPECT_EQ(client.Connect(port, options, &status), c.m_bAccepted) << c.m_sHost;
    if (!c.m_bAccepted) {
      EXPECT_EQ(status, 403) << c.m_sHost;
    }
  }
}

// Browsers send one Host, at most one Origin and the path alone; a request with a second
// Host or Origin, or with a target naming a host of its own, is refused before the other
// checks, on the WebSocket upgrade and on plain HTTP alike.
TEST_F(VantorTest, DuplicateHostOrOriginAndAbsoluteTargetsAreRefused) {
  CServerRun server("ALLOWED_ORIGINS=http://app.example\n");
  const std::string port = std::to_string(server.Port());
  const std::string loopback = "127.0.0.1:" + port;
  struct CCase {
    bool m_bUpgrade;
    std::string m_sTarget;
    std::vector<std::string> m_hosts;
    std::vector<std::string> m_origins;
    int m_nStatus;
    std::string m_sLogged;  // part of the refusal's log line
  };
  const std::string twoHosts = "more than one Host header";
  const std::string twoOrigins = "more than one Origin header";
  const std::string absolute = "is in absolute form";
  const CCase cases[] = {
      {false, "/health", {loopback}, {}, 200, ""},
      {false, "/health", {loopback}, {"http://app.example"}, 200, ""},
      {false, "/health", {loopback, "evil.example"}, {}, 400, twoHosts},
      {false, "/health", {loopback, loopback}, {}, 400, twoHosts},
      {false, "/health", {loopback}, {"http://app.example", "http://evil.example"}, 400, twoOrigins},
      {false, "http://evil.example/health", {loopback}, {}, 400, "\"http://evil.example/health\" " + absolute},
      {false, "http://" + loopback + "/health", {loopback}, {}, 400, absolute},
      {false, "/health", {"evil.example"}, {}, 403, "does not name loopback"},
      {true, "/", {loopback}, {"http://app.example"}, 101, ""},
      {true, "/", {loopback}, {}, 101, ""},
      {true, "/", {loopback, "evil.example"}, {"http://app.example"}, 400, twoHosts},
      {true, "/", {"evil.example", loopback}, {"http://app.example"}, 400, twoHosts},
      {true, "/", {loopback}, {"http://app.example", "http://evil.example"}, 400, twoOrigins},
      {true, "/", {loopback}, {"http://app.example", "http://app.example"}, 400, twoOrigins},
      {true, "http://evil.example/", {loopback}, {"http://app.example"}, 400, absolute},
      {true, "ws://" + loopback + "/", {loopback}, {"http://app.example"}, 400, absolute},
      {true, "/", {loopback}, {"http://evil.example"}, 403, "is not allowed"},
  };
  for (const CCase& c : cases) {
    std::string request = "GET " + c.m_sTarget + " HTTP/1.1\r\n";
    for (const std::string& host : c.m_hosts) request += "Host: " + host + "\r\n";
    for (const std::string& origin : c.m_origins) request += "Origin: " + origin + "\r\n";
    if (c.m_bUpgrade)
      request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    request += "\r\n";
    const CLogMark log;
    EXPECT_EQ(RawHttpStatus(server.Port(), request), c.m_nStatus) << request;
    if (!c.m_sLogged.empty()) {
      EXPECT_TRUE(Eventually([&] { return log.Contains(" refused: ") && log.Contains(c.m_sLogged); })) << request;
    }
  }
}

TEST_F(VantorTest, ListensOnIpv6LoopbackToo) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  CServerRun server;
  CConnectOptions options;
  options.m_sAddress = "::1";
  options.m_sHost = "[::1]";
  CWsClient client;
  EXPECT_TRUE(client.Connect(server.Port(), options));
}

TEST_F(VantorTest, OriginsOutsideANonEmptyListAreRefused) {
  struct CCase {
    std::optional<std::string> m_origin;
    bool m_bWithList;  // accepted with ALLOWED_ORIGINS set
  };
  const CCase cases[] = {
      {"http://app.example:8080", true}, {"HTTP://APP.example:8080", true}, {"http://app.example:8080/", true},
      {"null", true},                    {std::nullopt, true},              {"http://evil.example", false},
      {"http://app.example:8081", false}, {"https://app.example:8080", false},
  };
  for (bool withList : {true, false}) {
    CServerRun server(withList ? "ALLOWED_ORIGINS = http://app.example:8080 , null\n" : "");
    for (const CCase& c : cases) {
      CConnectOptions options;
      options.m_origin = c.m_origin;
      CWsClient client;
      int status = 0;
      const bool expected = !withList || c.m_bWithList;
      EXPECT_EQ(client.Connect(server.Port(), options, &status), expected) << c.m_origin.value_or("(none)") << withList;
      if (!expected) {
        EXPECT_EQ(status, 403);
      }
    }
  }
}

// ---- lifecycle ----

TEST_F(VantorTest, StopClosesEveryPageWithACloseFrameAndRunReturns) {
  CServerRun server;
  CPage a, b;
  ConnectPage(a, server.Port(), 0);
  ConnectPage(b, server.Port(), 1);
  EXPECT_EQ(ws_stop(), 0);
  for (CPage* page : {&a, &b}) {
    const CReceived end = page->m_client.Receive();
    EXPECT_EQ(end.m_kind, CReceived::Kind::Closed) << end.m_sError;
    EXPECT_EQ(end.m_nCloseCode, 1001);  // going away
  }
  EXPECT_EQ(server.Stop(), 0);  // a second ws_stop while the run ends is harmless
  EXPECT_FALSE(CanConnect(server.Port()));
  // Sending and stopping again after the end are harmless.
  const Bytes m = Message(13, {});
  ws_send(m.data(), 8);
  ws_send2(m.data(), 8, a.m_nConn);
}

// A thread floods every page while the callback stops the server: from ws_stop on, sends
// are refused; what was queued before (the echo among the flood) reaches the page whole and
// in order, and then its close frame.
TEST_F(VantorTest, StopFromInsideTheCallbackAndSendsDuringStop) {
  std::atomic<int> sendAfterStop{0};
  CRecorder::Get().Reset([&](uint8_t* message, uint32_t conn) {
    if (message[0] == 40) {
      ws_send2(message, 8, conn);
      ws_stop();
      sendAfterStop = ws_send2(message, 8, conn);
    }
  });
  CServerRun server;
  std::atomic<bool> abandon{false};
  std::atomic<uint32_t> lastAccepted{0};
  std::promise<void> refusedPromise;
  std::future<void> refused = refusedPromise.get_future();
  std::thread sender([&] {
    // Numbered from 1, so that the page can tell whether one went missing.
    for (uint32_t n = 1; !abandon; ++n) {
      const Bytes m = Message(119, {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                    static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)});
      if (ws_send(m.data(), static_cast<uint32_t>(m.size())) != 0) break;
      lastAccepted = n;
    }
    refusedPromise.set_value();
  });
  struct CJoin {
    std::thread& m_thread;
    std::atomic<bool>& m_abandon;
    ~CJoin() {
      m_abandon = true;
      m_thread.join();
    }
  } join{sender, abandon};

  auto numberOf = [](const Bytes& m) {
    return m[8] | m[9] << 8 | m[10] << 16 | uint32_t{m[11]} << 24;
  };
  CWsClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  // The flood reaches the page first, then the page asks for the stop.
  CReceived got = client.Receive();
  ASSERT_EQ(got.m_kind, CReceived::Kind::Binary) << got.m_sError;
  uint32_t previous = numberOf(got.m_data);
  ASSERT_TRUE(client.SendBinary(Message(40, {})));
  bool echoed = false;
  bool gap = false;
  while ((got = client.Receive()).m_kind == CReceived::Kind::Binary) {
    if (got.m_data[0] == 40) {
      echoed = true;
      continue;
    }
    const uint32_t n = numberOf(got.m_data);
    gap = gap || n != previous + 1;
    previous = n;
  }
  EXPECT_TRUE(echoed);
  EXPECT_EQ(got.m_kind, CReceived::Kind::Closed) << got.m_sError;
  EXPECT_EQ(got.m_nCloseCode, 1001);
  ASSERT_EQ(refused.wait_for(10s), std::future_status::ready) << "sends were still accepted after the stop";
  // Every send accepted after the page's first one arrived, up to the last accepted.
  EXPECT_FALSE(gap);
  EXPECT_EQ(previous, lastAccepted.load());
  EXPECT_NE(sendAfterStop.load(), 0);
  EXPECT_EQ(server.Stop(), 0);
  const Bytes m = Message(13, {});
  EXPECT_NE(ws_send(m.data(), 8), 0);  // until the next run
}

TEST_F(VantorTest, AStopBeforeTheRunMakesTheRunReturnAtOnce) {
  EXPECT_EQ(ws_stop(), 0);
  EXPECT_EQ(ws_stop(), 0);
  const uint16_t port = FreePort();
  EXPECT_EQ(ws_run(port, 0, &CRecorder::Callback), 0);
  // The remembered stop is used up: the next run serves.
  CServerRun server;
  EXPECT_TRUE(CanConnect(server.Port()));
}

TEST_F(VantorTest, RunFailsWhenThePlainPortCannotBeServed) {
  const uint16_t taken = FreePort();
  CPortBlocker blocker(taken);
  ASSERT_TRUE(blocker.Listening());
  struct CCase {
    std::string m_sConfig;
    int32_t m_nPort;
  };
  const CCase cases[] = {
      {"", taken},
      {"ADDRESS=not-an-address\n", FreePort()},
      {"", 0},
      {"", 70000},
  };
  for (const CCase& c : cases) {
    WriteConfig(c.m_sConfig);
    EXPECT_NE(ws_run(c.m_nPort, 0, &CRecorder::Callback), 0) << c.m_sConfig << c.m_nPort;
  }
}

// ---- wss ----

TEST_F(VantorTest, WssServesWithACertificateAndIsNotServedWithout) {
  const fs::path dir = ServiceDir();
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + (dir / "test-key.pem").string() +
                              "' -out '" + (dir / "test-cert.pem").string() +
                              "' -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
                              ">/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  CRecorder::Get().Reset(Echo);
  {
    const uint16_t securePort = FreePort();
    CServerRun server("CERT_FILE=test-cert.pem\nKEY_FILE=test-key.pem\n", securePort);
    CConnectOptions options;
    options.m_bTls = true;
    options.m_sCaFile = (dir / "test-cert.pem").string();
    options.m_sHost = "localhost";
    CWsClient client;
    // The secure listener opens after the plain one (the certificate is loaded first).
    for (int i = 0; i < 2000 && !CanConnect(securePort); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(client.Connect(securePort, options));
    const Bytes m = Message(13, {});
    ASSERT_TRUE(client.SendBinary(m));
    EXPECT_EQ(client.Receive().m_data, m);
  }
  {
    // A secure port set to the plain port's number leaves the plain port working.
    const CLogMark log;
    CServerRun server("CERT_FILE=test-cert.pem\nKEY_FILE=test-key.pem\n", kSecureSameAsPlain);
    CWsClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    const Bytes m = Message(14, {});
    ASSERT_TRUE(client.SendBinary(m));
    EXPECT_EQ(client.Receive().m_data, m);
    EXPECT_TRUE(log.Contains("wss on 127.0.0.1:" + std::to_string(server.Port()) + " not served"));
  }
  {
    const CLogMark log;
    const uint16_t securePort = FreePort();
    CServerRun server("", securePort);
    EXPECT_FALSE(CanConnect(securePort));
    EXPECT_TRUE(log.Contains("wss port " + std::to_string(securePort) + " not served: CERT_FILE and KEY_FILE"));
  }
}

// ---- plain HTTP on the same port ----

class VantorHttpTest : public VantorTest {
 protected:
  static void SetUpTestSuite() {
    const fs::path www = ServiceDir() / "www";
    fs::remove_all(www);
    fs::create_directories(www / "sub");
    fs::create_directories(www / "empty");
    std::ofstream(www / "index.html") << "<!doctype html><title>console</title>";
    std::ofstream(www / "quintar.js") << "export const x = 1;\n";
    std::ofstream(www / "sub" / "style.css") << "body{}";
    std::ofstream(www / "sub" / "index.html") << "sub index";
    std::ofstream(www / "types.d.ts") << "export {};";
    std::ofstream(www / "blob.bin") << "raw";
    std::ofstream(ServiceDir() / "secret.txt") << "outside";
    fs::create_symlink(ServiceDir() / "secret.txt", www / "link.txt");
  }
};

TEST_F(VantorHttpTest, ServesFilesFromWwwAndNothingOutside) {
  CServerRun server;
  struct CCase {
    std::string m_sTarget;
    int m_nStatus;
    std::string m_sType;
    std::string m_sBody;
  };
  const CCase cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html><title>console</title>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<!doctype html><title>console</title>"},
      {"/quintar.js?v=2", 200, "text/javascript; charset=utf-8", "export const x = 1;\n"},
      {"/sub/style.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/sub/", 200, "text/html; charset=utf-8", "sub index"},
      {"/types.d.ts", 200, "text/plain; charset=utf-8", "export {};"},
      {"/blob.bin", 200, "application/octet-stream", "raw"},
      {"/%71uintar.js", 200, "text/javascript; charset=utf-8", "export const x = 1;\n"},
      {"/missing.html", 404, "", ""},
      {"/sub", 404, "", ""},          // a folder is not a file
      {"/empty/", 404, "", ""},       // and is never listed
      {"/../secret.txt", 404, "", ""},
      {"/sub/../../secret.txt", 404, "", ""},
      {"/%2e%2e/secret.txt", 404, "", ""},
      {"/sub/%2E%2E%2F%2E%2E%2Fsecret.txt", 404, "", ""},
      {"/sub\\..\\..\\secret.txt", 404, "", ""},
      {"/%5c..%5csecret.txt", 404, "", ""},
      {"/index.html%00.png", 404, "", ""},
      {"/%zz", 404, "", ""},
      {"/link.txt", 404, "", ""},     // a link that leads out of www/
      {"/./index.html", 404, "", ""},
  };
  for (const CCase& c : cases) {
    const CHttpReply reply = HttpRequest(server.Port(), "GET", c.m_sTarget, "127.0.0.1");
    EXPECT_EQ(reply.m_nStatus, c.m_nStatus) << c.m_sTarget;
    if (c.m_nStatus != 200) continue;
    EXPECT_EQ(reply.m_headers.at("content-type"), c.m_sType) << c.m_sTarget;
    EXPECT_EQ(reply.m_sBody, c.m_sBody) << c.m_sTarget;
  }
}

TEST_F(VantorHttpTest, HeadOtherMethodsAndTheHostCheck) {
  CServerRun server;
  const CHttpReply head = HttpRequest(server.Port(), "HEAD", "/quintar.js", "localhost");
  EXPECT_EQ(head.m_nStatus, 200);
  EXPECT_EQ(head.m_headers.at("content-length"), "20");
  EXPECT_EQ(head.m_sBody, "");
  EXPECT_EQ(HttpRequest(server.Port(), "POST", "/", "localhost").m_nStatus, 404);
  EXPECT_EQ(HttpRequest(server.Port(), "DELETE", "/index.html", "localhost").m_nStatus, 404);
  EXPECT_EQ(HttpRequest(server.Port(), "GET", "/", "evil.example").m_nStatus, 403);
  EXPECT_EQ(HttpRequest(server.Port(), "GET", "/health", "evil.example:80").m_nStatus, 403);
}

TEST_F(VantorHttpTest, HealthAnswersPagesOfAnyOrigin) {
  CServerRun server;
  const CHttpReply health = HttpRequest(server.Port(), "GET", "/health", "127.0.0.1", {{"Origin", "https://app.example"}});
  EXPECT_EQ(health.m_nStatus, 200);
  EXPECT_EQ(health.m_sBody, "{\"service\":\"quintar\",\"version\":\"1.0.10\",\"originAllowed\":true}");
  EXPECT_EQ(health.m_headers.at("content-type"), "application/json");
  EXPECT_EQ(health.m_headers.at("access-control-allow-origin"), "*");
  EXPECT_EQ(health.m_headers.at("vary"), "Origin");

  const CHttpReply program = HttpRequest(server.Port(), "GET", "/health", "127.0.0.1");
  EXPECT_EQ(program.m_sBody, "{\"service\":\"quintar\",\"version\":\"1.0.10\"}");

  const CHttpReply head = HttpRequest(server.Port(), "HEAD", "/health", "127.0.0.1");
  EXPECT_EQ(head.m_nStatus, 200);
  EXPECT_EQ(head.m_sBody, "");

  const CHttpReply preflight = HttpRequest(server.Port(), "OPTIONS", "/health", "localhost",
                                           {{"Origin", "https://app.example"},
                                            {"Access-Control-Request-Method", "GET"},
                                            {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(preflight.m_nStatus, 204);
  EXPECT_EQ(preflight.m_headers.at("access-control-allow-origin"), "*");
  EXPECT_EQ(preflight.m_headers.at("access-control-allow-private-network"), "true");
  EXPECT_NE(preflight.m_headers.at("access-control-allow-methods").find("GET"), std::string::npos);
  EXPECT_EQ(HttpRequest(server.Port(), "OPTIONS", "/", "localhost").m_nStatus, 404);
}

// A page cannot see why its WebSocket handshake failed; /health tells it whether its origin is
// on the list, the same list and comparison as the handshake, and discloses nothing else.
TEST_F(VantorHttpTest, HealthSaysWhetherTheRequestsOriginMayConnect) {
  CServerRun server("ALLOWED_ORIGINS = http://app.example:8080 , null\n");
  const std::string fields = "{\"service\":\"quintar\",\"version\":\"1.0.10\"";
  struct CCase {
    std::optional<std::string> m_origin;
    std::string m_sBody;
  };
  const CCase cases[] = {
      {std::nullopt, fields + "}"},  // a program, not a page: the body as it always was
      {"http://app.example:8080", fields + ",\"originAllowed\":true}"},
      {"HTTP://App.Example:8080/", fields + ",\"originAllowed\":true}"},
      {"null", fields + ",\"originAllowed\":true}"},  // a page opened from a file
      {"http://app.example:8081", fields + ",\"originAllowed\":false}"},
      {"https://evil.example", fields + ",\"originAllowed\":false}"},
      {"", fields + ",\"originAllowed\":false}"},
  };
  for (const CCase& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.m_origin) headers["Origin"] = *c.m_origin;
    const CHttpReply get = HttpRequest(server.Port(), "GET", "/health", "127.0.0.1", headers);
    EXPECT_EQ(get.m_nStatus, 200) << c.m_origin.value_or("(none)");
    EXPECT_EQ(get.m_sBody, c.m_sBody) << c.m_origin.value_or("(none)");
    const CHttpReply head = HttpRequest(server.Port(), "HEAD", "/health", "127.0.0.1", headers);
    EXPECT_EQ(head.m_headers.at("content-length"), std::to_string(c.m_sBody.size())) << c.m_origin.value_or("(none)");
  }
  // The handshake agrees with the answer.
  CConnectOptions allowed;
  allowed.m_origin = "http://app.example:8080";
  CConnectOptions refused;
  refused.m_origin = "http://app.example:8081";
  CWsClient a, b;
  EXPECT_TRUE(a.Connect(server.Port(), allowed));
  EXPECT_FALSE(b.Connect(server.Port(), refused));
}

}  // namespace
}  // namespace vantor_test
