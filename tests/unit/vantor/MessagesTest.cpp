// Messages in and out: whole binary messages reach the callback, bad ones are dropped and
// logged, the size bound and the bound of what all pages' messages hold (arriving and
// waiting for delivery) close the page that passes them, ws_send and ws_send2
// reach the pages they name, replies reach their pages in order whichever I/O thread serves
// them, what waits for a page that does not read arrives whole and in order once it reads,
// messages gathered with ws_gather arrive together with those sent meanwhile, in order, and a
// command's log lines are in the file before its reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestClient.h"
#include "VantorFixture.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace vantor_test {
namespace {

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

// More pages than network I/O threads, each with commands in flight, some of them slow (longer
// than an I/O thread waits for a reply before it sleeps): every page gets its own replies, in
// its order, and the callback sees each page's commands in the order it sent them.
TEST_F(VantorTest, RepliesReachTheirPagesInOrderOnEveryIoThread) {
  CServerRun server;
  constexpr size_t kPages = 9;
  constexpr uint8_t kCommands = 12;
  std::vector<CPage> pages(kPages);
  for (size_t i = 0; i < kPages; ++i) ConnectPage(pages[i], server.Port(), i);
  CRecorder::Get().Reset([](uint8_t* message, uint32_t conn) {
    if (message[8] == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Echo(message, conn);
  });
  // Commands carry (page, number, slow); a page's third and ninth are slow.
  const auto command = [](size_t page, uint8_t n) {
    return Message(56, {static_cast<uint8_t>(n % 6 == 2 ? 1 : 0), static_cast<uint8_t>(page), n});
  };
  for (uint8_t n = 0; n < kCommands; ++n)
    for (size_t i = 0; i < kPages; ++i) ASSERT_TRUE(pages[i].m_client.SendBinary(command(i, n)));
  for (size_t i = 0; i < kPages; ++i)
    for (uint8_t n = 0; n < kCommands; ++n) {
      const CReceived reply = pages[i].m_client.Receive();
      ASSERT_EQ(reply.m_kind, CReceived::Kind::Binary) << reply.m_sError;
      ASSERT_EQ(reply.m_data, command(i, n)) << "page " << i << ", command " << int(n);
    }
  const auto delivered = CRecorder::Get().WaitFor(kPages * kCommands);
  ASSERT_EQ(delivered.size(), kPages * kCommands);
  std::vector<uint8_t> next(kPages, 0);
  for (size_t k = 0; k < delivered.size(); ++k) {
    const size_t page = delivered[k].m_message[9];
    ASSERT_LT(page, kPages);
    EXPECT_EQ(delivered[k].m_nConn, pages[page].m_nConn);
    EXPECT_EQ(delivered[k].m_message[10], next[page]++) << "page " << page;
  }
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
                           ": messages of all pages, arriving and waiting, would pass 1000000 bytes"));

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

// While a handler holds the delivery thread (a save dialog), whole messages wait for it; they
// count towards the same bound as unfinished ones. The page whose message would pass it is
// closed with 1009 and its bytes let go; what it sent whole before is still handled. A page
// that closes leaves its waiting messages to be handled, in arrival order, and counted until
// then; once handled their bytes are free for others.
TEST_F(VantorTest, MessagesWaitingForDeliveryCountTowardsThePendingBound) {
  constexpr size_t kBound = 1000000;
  CHeldDelivery dialog(8);
  CServerRun server("MAX_PENDING_BYTES=" + std::to_string(kBound) + "\n");
  enum { kDialog, kB, kC, kD, kRefused, kLate, kAfter, kPages };
  CPage pages[kPages];
  for (size_t i = 0; i < kPages; ++i) ASSERT_NO_FATAL_FAILURE(ConnectPage(pages[i], server.Port(), i));
  const CLogMark log;
  ASSERT_TRUE(pages[kDialog].m_client.SendBinary(Message(8, {})));
  ASSERT_TRUE(dialog.WaitUntilHeld());

  auto big = [](uint16_t code, size_t size) { return Message(code, Bytes(size - 8, static_cast<uint8_t>(code))); };
  auto sendRead = [](CPage& page, const Bytes& message) {  // returns once the server has read it
    ASSERT_TRUE(page.m_client.SendBinary(message));
    ASSERT_TRUE(page.m_client.PingAndAwaitAnswer());
  };
  auto expectRefused = [&](CPage& page) {
    const CReceived refused = page.m_client.Receive();
    ASSERT_EQ(refused.m_kind, CReceived::Kind::Closed) << refused.m_sError;
    EXPECT_EQ(refused.m_nCloseCode, 1009);
    EXPECT_TRUE(log.Contains("conn=" + std::to_string(page.m_nConn) + ": messages of all pages, arriving and waiting, "
                             "would pass 1000000 bytes (MAX_PENDING_BYTES); closing with 1009"));
  };
  const std::vector<std::pair<size_t, Bytes>> waiting = {
      {kB, big(201, 300000)}, {kC, big(202, 300000)}, {kRefused, Message(203, {1})}, {kD, big(204, 300000)}};
  for (const auto& [page, message] : waiting) ASSERT_NO_FATAL_FAILURE(sendRead(pages[page], message));
  // 900000 bytes wait: another 300000 do not fit.
  ASSERT_TRUE(pages[kRefused].m_client.SendBinary(big(205, 300000)));
  ASSERT_NO_FATAL_FAILURE(expectRefused(pages[kRefused]));

  // A page that goes leaves its message waiting, and counted.
  pages[kD].m_client.Close();
  ASSERT_TRUE(Eventually([&] { return log.Contains("conn=" + std::to_string(pages[kD].m_nConn) + " closed"); }));
  ASSERT_TRUE(pages[kLate].m_client.SendBinary(big(206, 150000)));
  ASSERT_NO_FATAL_FAILURE(expectRefused(pages[kLate]));

  dialog.Release();
  ASSERT_NO_FATAL_FAILURE(sendRead(pages[kB], Message(207, {})));  // handled after all that waited
  const auto delivered = CRecorder::Get().WaitFor(kPages + 1 + waiting.size() + 1);
  ASSERT_EQ(delivered.size(), kPages + 1 + waiting.size() + 1);
  for (size_t i = 0; i < waiting.size(); ++i) {
    const CDelivered& got = delivered[kPages + 1 + i];
    EXPECT_EQ(got.m_nConn, pages[waiting[i].first].m_nConn) << i;
    EXPECT_EQ(got.m_message, waiting[i].second) << i;
  }
  EXPECT_EQ(CodeOf(delivered.back().m_message), 207);

  // Handled messages hold nothing: nearly the whole bound fits one page again.
  const Bytes whole = big(208, 990000);
  ASSERT_TRUE(pages[kAfter].m_client.SendBinary(whole));
  const auto after = CRecorder::Get().WaitFor(delivered.size() + 1);
  ASSERT_EQ(after.size(), delivered.size() + 1);
  EXPECT_EQ(after.back().m_message, whole);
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

// Far more than a socket takes, sent while the page reads nothing: what does not fit waits in
// the page's outbox for its I/O thread (a partial send among it), and the page gets every
// message once, whole, in order, among them the echo of a command it sent meanwhile.
TEST_F(VantorTest, WhatWaitsForAPageThatDoesNotReadArrivesWholeAndInOrder) {
  CServerRun server;
  CPage page;
  ConnectPage(page, server.Port(), 0);
  CRecorder::Get().Reset(Echo);
  constexpr int kMessages = 400;
  const auto numbered = [](int n, size_t size) {
    Bytes payload(size, static_cast<uint8_t>(n * 7));
    payload[0] = static_cast<uint8_t>(n);
    payload[1] = static_cast<uint8_t>(n >> 8);
    return Message(77, payload);
  };
  std::vector<Bytes> sent;
  for (int n = 0; n < kMessages; ++n) {
    // Sizes that cut frames at every point of a send: 2 bytes to 200 KiB.
    sent.push_back(numbered(n, 2 + static_cast<size_t>(n) * 523 % (200 * 1024)));
    ASSERT_EQ(ws_send2(sent.back().data(), static_cast<uint32_t>(sent.back().size()), page.m_nConn), 0);
    if (n == kMessages / 2) {
      ASSERT_TRUE(page.m_client.SendBinary(Message(56, {'e', 0})));
    }
  }
  bool echoSeen = false;
  for (int n = 0; n < kMessages; ++n) {
    CReceived got = page.m_client.Receive();
    if (!echoSeen && got.m_kind == CReceived::Kind::Binary && CodeOf(got.m_data) == 56) {
      echoSeen = true;
      got = page.m_client.Receive();
    }
    ASSERT_EQ(got.m_kind, CReceived::Kind::Binary) << n << " " << got.m_sError;
    ASSERT_EQ(got.m_data, sent[static_cast<size_t>(n)]) << n;
  }
  if (!echoSeen) {
    EXPECT_EQ(CodeOf(page.m_client.Receive().m_data), 56);
  }
}

// ws_gather(1) on a thread holds what it sends; a message another thread sends to the same
// page meanwhile goes out at once and takes the held ones along, in the order handed over;
// ws_gather(0) sends the rest, to every page it went to.
TEST_F(VantorTest, GatheredMessagesGoOutTogetherInTheOrderHandedOver) {
  CServerRun server;
  CPage a, b;
  ConnectPage(a, server.Port(), 0);
  ConnectPage(b, server.Port(), 1);
  const Bytes first = Message(119, {1}), second = Message(119, {2}), onlyA = Message(119, {3}),
              fromElsewhere = Message(105, {4}), last = Message(119, {5});
  std::promise<void> held, sentElsewhere;
  std::thread gathering([&] {
    ws_gather(1);
    EXPECT_EQ(ws_send(first.data(), static_cast<uint32_t>(first.size())), 0);
    EXPECT_EQ(ws_send(second.data(), static_cast<uint32_t>(second.size())), 0);
    EXPECT_EQ(ws_send2(onlyA.data(), static_cast<uint32_t>(onlyA.size()), a.m_nConn), 0);
    held.set_value();
    sentElsewhere.get_future().wait();
    EXPECT_EQ(ws_send(last.data(), static_cast<uint32_t>(last.size())), 0);
    ws_gather(0);
  });
  held.get_future().wait();
  EXPECT_EQ(ws_send2(fromElsewhere.data(), static_cast<uint32_t>(fromElsewhere.size()), b.m_nConn), 0);
  sentElsewhere.set_value();
  gathering.join();
  for (const Bytes& m : {first, second, onlyA, last}) EXPECT_EQ(a.m_client.Receive().m_data, m);
  for (const Bytes& m : {first, second, fromElsewhere, last}) EXPECT_EQ(b.m_client.Receive().m_data, m);
}

// The delivery thread writes a command's lines together, but never after its reply: a line
// logged before the reply is in the file once the page has the reply, and one logged after
// it is there before the next command's reply.
TEST_F(VantorTest, ACommandsLogLinesAreInTheFileBeforeItsReply) {
  static std::atomic<int> s_nCommand{0};
  CRecorder::Get().Reset([](uint8_t* message, uint32_t conn) {
    const int n = ++s_nCommand;
    log_write(kLogInfo, "vantor test, command %d, before its reply", n);
    log_write(kLogInfo, "vantor test, command %d, also before", n);
    ws_send2(message, 8, conn);
    log_write(kLogInfo, "vantor test, command %d, after its reply", n);
  });
  CServerRun server;
  CWsClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  const CLogMark log;
  const int base = s_nCommand.load();
  ASSERT_TRUE(client.SendBinary(Message(13, {})));
  ASSERT_EQ(client.Receive().m_kind, CReceived::Kind::Binary);
  const std::string one = "command " + std::to_string(base + 1);
  EXPECT_TRUE(log.Contains(one + ", before its reply\n"));
  EXPECT_TRUE(log.Contains(one + ", also before\n"));
  ASSERT_TRUE(client.SendBinary(Message(13, {})));
  ASSERT_EQ(client.Receive().m_kind, CReceived::Kind::Binary);
  const std::string text = log.Since();
  const size_t after = text.find(one + ", after its reply\n");
  EXPECT_NE(after, std::string::npos);
  EXPECT_LT(after, text.find("command " + std::to_string(base + 2) + ", before its reply"));
}

}  // namespace
}  // namespace vantor_test
