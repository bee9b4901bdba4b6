// Routing of every command code through the real dispatcher, with the send and log
// functions recorded and the main thread's queue drained by the test itself. What each code
// should do is read from the command table, so a command added to core/CommandList.h is
// tested here without a line of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "core/CommandTable.h"
#include "core/Live.h"
#include "core/MessageCodes.h"
#include "fakes/Fakes.h"
#include "platform/ThreadMessages.h"
#include "vantor/vantor.h"

namespace {

std::vector<uint8_t> Message(uint16_t code, std::vector<uint8_t> payload = {}, uint8_t flag = 0) {
  std::vector<uint8_t> m = wire::NewMessage(code, static_cast<uint32_t>(payload.size()), flag == 1, flag);
  std::copy(payload.begin(), payload.end(), m.begin() + 8);
  return m;
}

struct Posted {
  uint16_t code;
  uint32_t length;
  std::vector<uint8_t> bytes;
};

class Dispatcher : public testing::Test {
 protected:
  void SetUp() override {
    g_dwMainThreadId = platform::CurrentThreadId();
    while (platform::TakeMessage()) {}
    fakes::Reset();
  }

  void Dispatch(std::vector<uint8_t> m, uint32_t conn = 5) { live.process_message(m.data(), conn); }

  // Takes every posted copy without handling it.
  std::vector<Posted> TakePosted() {
    std::vector<Posted> out;
    while (const std::optional<platform::ThreadMessage> m = platform::TakeMessage()) {
      EXPECT_EQ(m->message, WM_LIVE_WS_MSG);
      auto* copy = reinterpret_cast<uint8_t*>(m->wParam);
      Posted p;
      std::memcpy(&p.code, copy, 2);
      std::memcpy(&p.length, copy + 4, 4);
      p.bytes.assign(copy, copy + 8 + p.length + commands::ExtraCopyBytes(p.code));
      out.push_back(p);
      delete[] copy;
    }
    return out;
  }

  // Hands every posted copy to the main-thread side, as the main loop does.
  void RunMainThread() {
    while (const std::optional<platform::ThreadMessage> m = platform::TakeMessage())
      live.on_msg_process(m->message, m->wParam, m->lParam);
  }

  size_t LinesContaining(const std::string& part) {
    size_t n = 0;
    for (auto& l : fakes::Logs()) n += l.text.find(part) != std::string::npos;
    return n;
  }

  CLive live;
};

// What the command table makes of a code: no row (unknown), a row run at once without a
// handler (dropped) or with one (handled), or a copy for the main thread (posted).
enum class Expect { Dropped, Unknown, Posted, Handled };

Expect ExpectedFor(uint16_t code) {
  const commands::Command* row = commands::Find(code);
  if (row == nullptr) return Expect::Unknown;
  if (commands::RunsOnMainThread(*row)) return Expect::Posted;
  return row->handler == nullptr ? Expect::Dropped : Expect::Handled;
}

class DispatcherRoutes : public Dispatcher, public testing::WithParamInterface<uint16_t> {};

TEST_P(DispatcherRoutes, Code) {
  const uint16_t code = GetParam();
  Dispatch(Message(code));
  auto posted = TakePosted();
  const auto logs = fakes::Logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0].text, std::string("CLive::process_ws_msg, cmd=") + get_ws_cmd_name(code) + "\n");
  const bool unknownLogged = fakes::Logged("CLive::process_message, unknown message: " + std::to_string(code) + "\n", 1);
  switch (ExpectedFor(code)) {
    case Expect::Dropped:
      EXPECT_EQ(logs.size(), 1u);
      EXPECT_TRUE(fakes::Sent().empty());
      EXPECT_TRUE(posted.empty());
      break;
    case Expect::Unknown:
      EXPECT_EQ(logs.size(), 2u);
      EXPECT_TRUE(unknownLogged);
      EXPECT_TRUE(fakes::Sent().empty());
      EXPECT_TRUE(posted.empty());
      break;
    case Expect::Posted:
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].code, code);
      EXPECT_EQ(posted[0].bytes.size(), 8u + commands::ExtraCopyBytes(code));
      EXPECT_FALSE(unknownLogged);
      break;
    case Expect::Handled:
      EXPECT_TRUE(posted.empty());
      EXPECT_FALSE(unknownLogged);
      break;
  }
}

// Every code of the table and past it. The logout's handler posts copies of its own: it is
// tested below.
std::vector<uint16_t> AllCodes() {
  std::vector<uint16_t> codes;
  for (int code = 0; code <= commands::kLastCode + 6; ++code)
    if (code != WS_CMD_QAV_LOGOUT) codes.push_back(static_cast<uint16_t>(code));
  codes.push_back(100);
  codes.push_back(65535);
  return codes;
}

INSTANTIATE_TEST_SUITE_P(EveryCode, DispatcherRoutes, testing::ValuesIn(AllCodes()));

// The table as the dispatcher's behaviour depends on it, written out once for the codes whose
// routing pages rely on.
TEST(DispatcherTable, RoutesPagesRelyOn) {
  for (uint16_t code : {0, 32, 35, 44, 45, 65, 100}) EXPECT_EQ(ExpectedFor(code), Expect::Unknown) << code;
  for (uint16_t code : {1, 10, 12, 16, 19, 23, 25}) EXPECT_EQ(ExpectedFor(code), Expect::Dropped) << code;
  for (uint16_t code : {18, 57, 58, 64}) EXPECT_EQ(ExpectedFor(code), Expect::Posted) << code;
  for (uint16_t code : {2, 13, 26, 31, 36, 39, 41, 56}) EXPECT_EQ(ExpectedFor(code), Expect::Handled) << code;
}

TEST_F(Dispatcher, ConnCloseIsOnlyLogged) {
  Dispatch(Message(31));
  EXPECT_TRUE(fakes::Logged("CLive::process_message, WS_CMD_CONN_CLOSE\n", 1));
  EXPECT_TRUE(TakePosted().empty());
  EXPECT_TRUE(fakes::Sent().empty());
}

TEST_F(Dispatcher, FileSetOf256BytesIsDropped) {
  Dispatch(Message(39, std::vector<uint8_t>(256, 'a')));
  EXPECT_TRUE(fakes::Logged(
      "CLive::process_message,WS_CMD_FILE_SET message:data length is wrong: 256,must be > 256\n", 1));
  EXPECT_TRUE(fakes::Sent().empty());
}

TEST_F(Dispatcher, LogoutPostsThreeCopiesHandledAsUnknown) {
  Dispatch(Message(17, {1, 2, 3}));
  auto logs = fakes::Logs();
  std::vector<std::string> texts;
  for (auto& l : logs) texts.push_back(l.text);
  const std::vector<std::string> expected = {
      "CLive::process_ws_msg, cmd=WS_CMD_QAV_LOGOUT\n",
      "CLive::process_message, WS_CMD_QAV_LOGOUT tranaction start\n",
      "CLive::process_message WS_CMD_QAV_CLOSE_PLAYER\n",
      "CLive::process_message WS_CMD_QAV_LEAVE_ROOM\n",
      "CLive::process_message logout\n",
      "CLive::process_message WS_CMD_QAV_LOGOUT transaction finish\n"};
  EXPECT_EQ(texts, expected);

  fakes::Reset();
  RunMainThread();
  std::vector<std::string> unknown;
  for (auto& l : fakes::Logs())
    if (l.text.rfind("CLive::on_ws_msg, unknown message: ", 0) == 0) unknown.push_back(l.text);
  EXPECT_EQ(unknown, (std::vector<std::string>{"CLive::on_ws_msg, unknown message: 23\n",
                                               "CLive::on_ws_msg, unknown message: 19\n",
                                               "CLive::on_ws_msg, unknown message: 17\n"}));
  EXPECT_TRUE(fakes::Sent().empty());
}

TEST_F(Dispatcher, CopiesAreInHostOrderAndTerminated) {
  Dispatch(Message(58, {'a', 'b'}, 1));
  Dispatch(Message(18, {'x'}, 1));
  auto posted = TakePosted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].code, 58);
  EXPECT_EQ(posted[0].length, 2u);
  EXPECT_EQ(posted[0].bytes.size(), 11u);
  EXPECT_EQ(posted[0].bytes[2], 1);  // the received flag stays
  EXPECT_EQ(posted[0].bytes.back(), 0);
  EXPECT_EQ(posted[1].code, 18);
  EXPECT_EQ(posted[1].bytes.size(), 9u);
}

TEST_F(Dispatcher, ByteOrderFollowsTheLastMessage) {
  Dispatch(Message(1, {}, 1));
  EXPECT_EQ(live.ByteOrder(), 1);
  Dispatch(Message(1, {}, 2));
  EXPECT_EQ(live.ByteOrder(), 0);
  Dispatch(Message(1, {}, 1));
  Dispatch(Message(1, {}, 0));
  EXPECT_EQ(live.ByteOrder(), 0);
}

TEST_F(Dispatcher, MainThreadSideOfThreadMessages) {
  live.on_msg_process(3150, 0, 0);
  EXPECT_EQ(fakes::Logs().size(), 1u);
  EXPECT_TRUE(fakes::Logged("CLive::on_msg_process, msg=3150\n", 2));
  fakes::Reset();
  live.on_msg_process(3160, 0, 0);
  EXPECT_TRUE(fakes::Logged("CLive::on_msg_process, msg unknown is 3160\n", 1));
  fakes::Reset();
  Dispatch(Message(58));
  RunMainThread();
  EXPECT_TRUE(fakes::Logged("CLive::on_ws_msg, unknown message: 58\n", 1));
}

TEST_F(Dispatcher, PostingWithoutMainThreadReleasesTheCopy) {
  g_dwMainThreadId = 0;
  Dispatch(Message(57, {0}));
  EXPECT_TRUE(TakePosted().empty());
  // Leak checking (ASan) proves the copy was released.
}

}  // namespace

namespace {

TEST_F(Dispatcher, CopiesWaitingForTheMainThreadAreBoundedInBytes) {
  const std::vector<uint8_t> big(1 << 20, 'x');
  for (int i = 0; i < 80; ++i) Dispatch(Message(58, big));
  EXPECT_TRUE(fakes::Logged("CLive::process_message, new buf failed, cmd=58\n", 0));
  // Once the main thread has caught up, copies are made again.
  live.DropPostedCopies();
  EXPECT_EQ(live.m_nPostedBytes.load(), 0u);
  fakes::Reset();
  Dispatch(Message(58, big));
  EXPECT_FALSE(fakes::Logged("CLive::process_message, new buf failed, cmd=58\n", 0));
  RunMainThread();
  EXPECT_EQ(live.m_nPostedBytes.load(), 0u);
}

}  // namespace

namespace {

// When a copy of the logout transaction cannot be had, the line names 17 for the first and
// third copy and 23 for the second (not the 19 that copy carries), and the copies already
// made stay posted.
struct LogoutFailure {
  int failingCopy;  // 1, 2 or 3
  int loggedCode;
  std::vector<uint16_t> posted;
};

class LogoutCopyFails : public Dispatcher, public testing::WithParamInterface<LogoutFailure> {};

TEST_P(LogoutCopyFails, LogsTheCodeOfItsStep) {
  const LogoutFailure c = GetParam();
  constexpr size_t kBound = size_t{64} << 20;  // bytes the main thread may have waiting
  constexpr size_t kCopy = 8 + 3;
  // Room for exactly the copies before the failing one.
  live.m_nPostedBytes = kBound - kCopy * static_cast<size_t>(c.failingCopy - 1);
  Dispatch(Message(17, {1, 2, 3}));
  EXPECT_TRUE(fakes::Logged("CLive::process_message, new buf failed, cmd=" + std::to_string(c.loggedCode) + "\n", 0));
  EXPECT_EQ(LinesContaining("new buf failed"), 1u);
  std::vector<uint16_t> codes;
  for (const Posted& p : TakePosted()) codes.push_back(p.code);
  EXPECT_EQ(codes, c.posted);
  live.m_nPostedBytes = 0;
}

INSTANTIATE_TEST_SUITE_P(EachCopy, LogoutCopyFails,
                         testing::Values(LogoutFailure{1, 17, {}}, LogoutFailure{2, 23, {23}},
                                         LogoutFailure{3, 17, {23, 19}}));

}  // namespace
