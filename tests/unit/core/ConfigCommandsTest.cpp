// The settings commands through the dispatcher, against an INI file in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/Live.h"
#include "fakes/Fakes.h"

namespace {

// The text goes in after the 8-byte header without a closing zero byte, so the length field counts
// its characters only. A `flag` of 1 also makes the header's numbers big-endian.
std::vector<uint8_t> Message(uint16_t code, const std::string& text, uint8_t flag = 0) {
  std::vector<uint8_t> m = wire::NewMessage(code, static_cast<uint32_t>(text.size()), flag == 1, flag);
  std::copy(text.begin(), text.end(), m.begin() + 8);
  return m;
}

// Strips the 8-byte header and the last byte, which text replies use for a closing zero. The
// 14-byte answer to "width" gives back 5 characters. A reply of 9 bytes or fewer has no text and
// gives an empty string, so this can't tell a bare header from a lone zero byte.
std::string ReplyText(const fakes::SentMessage& m) {
  if (m.bytes.size() <= 9) return {};
  return std::string(m.bytes.begin() + 8, m.bytes.end() - 1);
}

// Each test gets its own CLive and a newly written INI file. The process id in the folder name
// keeps test processes running side by side out of each other's files.
class ConfigCommands : public testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("quintar-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    live.m_szConfigPath = (dir / "config.ini").string();
    std::ofstream(live.m_szConfigPath) << "; kept\n[ConfigInfo]\nversion=3\n";
    fakes::Reset();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The recorder is cleared first, so the replies returned, and the log lines a test checks
  // afterwards, belong to this request alone. The 9 is the connection the replies must carry.
  std::vector<fakes::SentMessage> Send(uint16_t code, const std::string& text, uint8_t flag = 0) {
    fakes::Reset();
    auto m = Message(code, text, flag);
    live.process_message(m.data(), 9);
    return fakes::Sent();
  }

  std::filesystem::path dir;
  CLive live;
};

// Both answers repeat the request as sent, blank after "=" included, but the value reads back
// without that blank. The read finds the key in another letter case and answers in the reader's
// spelling. With flag 0 the code is little-endian, so bytes[0] holds the whole of a code below
// 256.
TEST_F(ConfigCommands, SetIsAnsweredTwiceAndReadBack) {
  auto sent = Send(55, "Quintar.Greeting= hello there");
  ASSERT_EQ(sent.size(), 2u);
  for (auto& m : sent) {
    EXPECT_EQ(m.bytes[0], 115);
    EXPECT_EQ(ReplyText(m), "Quintar.Greeting= hello there");
    EXPECT_EQ(m.conn, 9u);
  }
  sent = Send(56, "quintar.GREETING");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[0], 117);
  EXPECT_EQ(ReplyText(sent[0]), "quintar.GREETING=hello there");
}

// '#' starts no comment for the profile functions: such a key is stored and read like any.
TEST_F(ConfigCommands, KeyBeginningWithHashIsAnOrdinaryKey) {
  auto sent = Send(55, "S.#k=1");
  ASSERT_EQ(sent.size(), 2u);
  for (auto& m : sent) {
    EXPECT_EQ(m.bytes[0], 115);
    EXPECT_EQ(ReplyText(m), "S.#k=1");
  }
  sent = Send(56, "S.#k");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[0], 117);
  EXPECT_EQ(ReplyText(sent[0]), "S.#k=1");
}

// The three writes fail for lack of "=", of a key and of a value. Each gets a single 116, never
// the pair of answers a success gets.
TEST_F(ConfigCommands, FailuresAreAnsweredOnceWithTheRequest) {
  for (const char* bad : {"Quintar.PORT", "Quintar.=1", "Quintar.PORT="}) {
    auto sent = Send(55, bad);
    ASSERT_EQ(sent.size(), 1u) << bad;
    EXPECT_EQ(sent[0].bytes[0], 116);
    EXPECT_EQ(ReplyText(sent[0]), bad);
  }
  auto sent = Send(56, "nodot");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[0], 118);
  EXPECT_EQ(ReplyText(sent[0]), "nodot");
}

// These requests split into section, key and value, but their names hold characters with a meaning
// in INI syntax: a bracket, a leading semicolon, a line break. In "S.;k = 1" the key ends at the
// blank, so the log names "S.;k". `before` must stay equal to the text SetUp writes.
TEST_F(ConfigCommands, RefusedNamesAreLoggedAsRefusedAndNothingIsWritten) {
  const std::string before = "; kept\n[ConfigInfo]\nversion=3\n";
  struct Case {
    const char* request;
    const char* key;  // as the log line names it
  } cases[] = {
      {"a]b.k=1", "a]b.k"},
      {"S.[k=1", "S.[k"},
      {"S.;k = 1", "S.;k"},
      {"S.k\r\n=1", "S.k\r\n"},
  };
  for (const Case& c : cases) {
    auto sent = Send(55, c.request);
    ASSERT_EQ(sent.size(), 1u) << c.request;
    EXPECT_EQ(sent[0].bytes[0], 116);
    EXPECT_EQ(ReplyText(sent[0]), c.request);
    EXPECT_TRUE(fakes::Logged(std::string("CLive::SetConfigValue, refused key: ") + c.key, 0)) << c.request;
    for (const fakes::LogLine& line : fakes::Logs())  // nothing about a write
      EXPECT_EQ(line.text.find("cannot write"), std::string::npos) << line.text;
    std::ifstream in(live.m_szConfigPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before) << c.request;
  }
}

TEST_F(ConfigCommands, NoPayloadNoReply) {
  EXPECT_TRUE(Send(55, "").empty());
  EXPECT_TRUE(Send(56, "").empty());
}

// "A.b=c" is a good request, so the failure can come only from the write: the folder does not
// exist and is not created on the way. The log names the file, the reply is 116.
TEST_F(ConfigCommands, FailedWriteIsNotReportedAsSuccess) {
  live.m_szConfigPath = (dir / "missing-folder" / "config.ini").string();
  auto sent = Send(55, "A.b=c");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[0], 116);
  EXPECT_TRUE(fakes::Logged("CLive::SetConfigValue, cannot write " + live.m_szConfigPath + "\n", 0));
}

TEST_F(ConfigCommands, RtmpPortGoesToEveryPage) {
  live.m_nRtmpPort = 1935;
  auto sent = Send(52, "");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].toAll);
  // Code 105 and length 5, both little-endian: four digits and the closing zero. With port 0 the
  // answer is 106 without payload, and the request's flag of 1 turns its code big-endian, hence 0
  // before 106.
  EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{105, 0, 0, 0, 5, 0, 0, 0, '1', '9', '3', '5', 0}));
  live.m_nRtmpPort = 0;
  sent = Send(52, "", 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0, 106, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ConfigCommands, VideoParamEchoesTheRequest) {
  auto sent = Send(47, "width");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{96, 0, 0, 0, 6, 0, 0, 0, 'w', 'i', 'd', 't', 'h', 0}));
  // Unlike 55 and 56, an empty request is still answered here, with a bare header and no closing
  // zero.
  sent = Send(47, "");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.size(), 8u);
  EXPECT_TRUE(fakes::Logged("CLive::GetVideoParam, param is NULL", 2));
}

}  // namespace
