// The media commands through the real dispatcher, with the send and log functions
// recorded: the movie status machine, byte-exact replies in both byte orders, the text
// replies to the asker, payloads shorter than their layout, and the save dialog failing
// without a desktop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Live.h"
#include "core/MessageCodes.h"
#include "fakes/Fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Passed to process_message as the asking connection. ToAsker looks for the same number in the
// recorded reply, which tells an answer to one page from a message to all.
constexpr uint32_t kConn = 5;

// Digits must come in pairs, with spaces only between pairs: each step takes two characters, so a
// lone last digit would carry p past the terminator.
Bytes Hex(const char* hex) {
  Bytes out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // The two-character copy keeps strtoul to one byte; given p itself it would read on through
    // digits that follow without a space.
    out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

// Adds no terminating zero, so the payload ends at its last character and the service has to end
// the text by the message length.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Order 0 puts the low byte first: 3000 is 0x0BB8 and becomes B8 0B 00 00. Goes with requests sent
// with flag 0.
Bytes Le32(int32_t v) {
  Bytes b(4);
  wire::PutU32(b.data(), static_cast<uint32_t>(v), 0);
  return b;
}

Bytes Be32(int32_t v) {
  Bytes b(4);
  wire::PutU32(b.data(), static_cast<uint32_t>(v), 1);
  return b;
}

// A text reply as the asker receives it (flag 0).
Bytes TextReply(uint16_t code, const std::string& text) {
  // The length counts the terminating zero, so "0" gives 2. Empty text gives 0 and no terminator
  // at all, only the 8-byte header.
  Bytes m = wire::NewMessage(code, text.empty() ? 0 : static_cast<uint32_t>(text.size() + 1), 0, 0);
  std::copy(text.begin(), text.end(), m.begin() + 8);
  return m;
}

// A 288-byte payload after the 8-byte header, with the position at payload offset 16. The other
// bytes stay as NewMessage leaves them, so comparing whole messages also shows that the service
// sets nothing else.
Bytes MovProperty(int32_t pos, int order) {
  Bytes m = wire::NewMessage(WS_CMD_MOV_PROPERTY, 288, order, 0);
  wire::PutU32(m.data() + 24, static_cast<uint32_t>(pos), order);
  return m;
}

bool NoDesktop() {
  const char* display = std::getenv("DISPLAY");
  return display == nullptr || *display == '\0';
}

// Each test gets its own CLive, and the movie status and position carry over from one command to
// the next within it. The recordings do not: Command clears them first, so log checks see only the
// latest command.
class MediaCommands : public testing::Test {
 protected:
  void SetUp() override { fakes::Reset(); }

  // Sends one command as a page would and returns what the service sent for it.
  std::vector<fakes::SentMessage> Command(uint16_t code, const Bytes& payload = {}, uint8_t flag = 0) {
    fakes::Reset();
    // The flag is used twice: it goes into the header, and 1 also makes the header's numbers
    // big-endian. The payload is copied unchanged, so callers must already have it in the matching
    // order.
    Bytes m = wire::NewMessage(code, static_cast<uint32_t>(payload.size()), flag == 1, flag);
    std::copy(payload.begin(), payload.end(), m.begin() + 8);
    // Only a pointer is handed over, so the length in the header is all that tells the service
    // where the payload ends.
    live.process_message(m.data(), kConn);
    return fakes::Sent();
  }

  // The bytes of every message sent, which must all go to every page.
  std::vector<Bytes> ToAll(uint16_t code, const Bytes& payload = {}, uint8_t flag = 0) {
    // Messages are returned in the order sent, so comparing with a list checks count, order and
    // bytes together.
    std::vector<Bytes> out;
    for (const auto& s : Command(code, payload, flag)) {
      EXPECT_TRUE(s.toAll) << "code " << code;
      out.push_back(s.bytes);
    }
    return out;
  }

  // The one message sent, which must go to the asking page only.
  Bytes ToAsker(uint16_t code, const Bytes& payload = {}) {
    const auto sent = Command(code, payload);
    EXPECT_EQ(sent.size(), 1u) << "code " << code;
    // EXPECT_EQ lets the function go on, and ASSERT_EQ cannot be used in one that returns a value;
    // without this return, sent[0] would read an empty vector.
    if (sent.empty()) return {};
    EXPECT_FALSE(sent[0].toAll);
    EXPECT_EQ(sent[0].conn, kConn);
    return sent[0].bytes;
  }

  CLive live;
};

// A new CLive starts out stopped. The seek is answered by code 9 alone, and the position stays 0
// instead of becoming 3000.
TEST_F(MediaCommands, SeekWhenStoppedFailsWithoutPropertyMessage) {
  EXPECT_EQ(ToAll(WS_CMD_MOV_SEEK, Le32(3000)), std::vector<Bytes>{Hex("09 00 00 00 00 00 00 00")});
  EXPECT_TRUE(fakes::Logged("CLive::MovSeek, status=MS_STOPPED\n", 0));
  EXPECT_EQ(live.CurrentMoviePos(), 0);
}

// Pausing leaves the stopped state, which is what lets the seek through. The property message must
// come before the OK, code 8.
TEST_F(MediaCommands, PauseThenSeekSendsPropertyThenOk) {
  EXPECT_EQ(ToAll(WS_CMD_MOV_PAUSE, Le32(1500)), std::vector<Bytes>{Hex("04 00 00 00 00 00 00 00")});
  EXPECT_TRUE(fakes::Logged("CLive::MovPause, nPos=1500\n", 2));
  EXPECT_EQ(ToAll(WS_CMD_MOV_SEEK, Le32(3000)),
            (std::vector<Bytes>{MovProperty(3000, 0), Hex("08 00 00 00 00 00 00 00")}));
  EXPECT_TRUE(fakes::Logged("CLive::MovSeek, status=MS_PAUSE", 2));
}

TEST_F(MediaCommands, PropertyMessageFollowsByteOrderFlag) {
  ToAll(WS_CMD_MOV_PAUSE, Be32(1), 1);
  // Four different bytes, so a swapped or half-converted position could not pass unnoticed.
  const auto sent = ToAll(WS_CMD_MOV_SEEK, Be32(0x01020304), 1);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].size(), 296u);
  // Code 10, then byte two as 0 although the request carried flag 1, then the length 0x120, which
  // is 288.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 8), Hex("00 0A 00 00 00 00 01 20"));
  EXPECT_EQ(Bytes(sent[0].begin() + 24, sent[0].begin() + 28), Hex("01 02 03 04"));
  EXPECT_EQ(sent[0], MovProperty(0x01020304, 1));
  EXPECT_EQ(sent[1], Hex("00 08 00 00 00 00 00 00"));
}

// Resume answers with code 7 and counts as playing even though the live manager could not be
// created. A seek then still announces the new position, but ends in code 9 instead of 8.
TEST_F(MediaCommands, ResumeThenSeekSendsPropertyThenFail) {
  EXPECT_EQ(ToAll(WS_CMD_MOV_RESUME), std::vector<Bytes>{Hex("07 00 00 00 00 00 00 00")});
  EXPECT_TRUE(fakes::Logged("CLive::SSStart, ls_create_livemgr failed", 0));
  EXPECT_EQ(ToAll(WS_CMD_MOV_SEEK, Le32(42)),
            (std::vector<Bytes>{MovProperty(42, 0), Hex("09 00 00 00 00 00 00 00")}));
  // Still playing: the next seek takes the same road.
  EXPECT_EQ(ToAll(WS_CMD_MOV_SEEK, Le32(43)).size(), 2u);
}

TEST_F(MediaCommands, StopAlwaysAnswersAndMakesSeekFail) {
  // Reaches stop from paused, from playing and from already stopped. The seek afterwards gives one
  // message, not two, which shows that the status really went back to stopped.
  for (uint16_t before : {WS_CMD_MOV_PAUSE, WS_CMD_MOV_RESUME, WS_CMD_MOV_STOP}) {
    ToAll(before, Le32(7));
    EXPECT_EQ(ToAll(WS_CMD_MOV_STOP), std::vector<Bytes>{Hex("02 00 00 00 00 00 00 00")});
    EXPECT_EQ(ToAll(WS_CMD_MOV_SEEK, Le32(9)), std::vector<Bytes>{Hex("09 00 00 00 00 00 00 00")});
  }
}

// The seek to 3000 replaces the paused position 1500, and a pause without payload keeps it. A seek
// without payload does not keep it: it goes to 0.
TEST_F(MediaCommands, PauseWithoutPositionKeepsCurrentOneAndSeekWithoutGoesToZero) {
  ToAll(WS_CMD_MOV_PAUSE, Le32(1500));
  ToAll(WS_CMD_MOV_SEEK, Le32(3000));
  ToAll(WS_CMD_MOV_PAUSE);
  EXPECT_TRUE(fakes::Logged("CLive::MovPause, nPos=3000\n", 2));
  EXPECT_EQ(ToAll(WS_CMD_MOV_SEEK).front(), MovProperty(0, 0));
  EXPECT_TRUE(fakes::Logged("CLive::MovSeek, seek 0\n", 2));
}

// The bytes 10 27 are the low half of a little-endian number, 0x2710 or 10000; the two that did
// not arrive count as zero.
TEST_F(MediaCommands, ShortPositionReadsOnlyTheBytesThatArrived) {
  ToAll(WS_CMD_MOV_PAUSE, Hex("10 27"));
  EXPECT_EQ(live.CurrentMoviePos(), 10000);
}

TEST_F(MediaCommands, StatusAndReasonRepliesInBothByteOrders) {
  struct Case {
    uint16_t code;
    Bytes payload;
    uint8_t flag;
    const char* reply;
  };
  // Start replies other than audio carry a 4-byte reason after the header, while the length field
  // stays 0. For DS_START the reason is 1 without a payload and 4 with one; SS_START gives 4
  // either way. REC_STOP repeats the request's flag in byte two, where the others leave 0.
  const Case cases[] = {
      {WS_CMD_AUD_START, Bytes(270, 'a'), 1, "00 3C 00 00 00 00 00 00"},
      {WS_CMD_AUD_START, Bytes(270, 'a'), 0, "3C 00 00 00 00 00 00 00"},
      {WS_CMD_AUD_START, {}, 1, "00 3C 00 00 00 00 00 00"},
      {WS_CMD_SS_START, Text("rtmp://h/app"), 1, "00 0C 00 00 00 00 00 00 00 00 00 04"},
      {WS_CMD_SS_START, {}, 0, "0C 00 00 00 00 00 00 00 04 00 00 00"},
      {WS_CMD_CAM_START, Bytes(300, 'c'), 0, "56 00 00 00 00 00 00 00 04 00 00 00"},
      {WS_CMD_DS_START, Bytes(300, 0), 1, "00 38 00 00 00 00 00 00 00 00 00 04"},
      {WS_CMD_DS_START, {}, 0, "38 00 00 00 00 00 00 00 01 00 00 00"},
      {WS_CMD_DS_START, {}, 1, "00 38 00 00 00 00 00 00 00 00 00 01"},
      {WS_CMD_REC_STOP, {}, 1, "00 11 01 00 00 00 00 00"},
      {WS_CMD_REC_STOP, {}, 0, "11 00 00 00 00 00 00 00"},
      {WS_CMD_SS_STOP, {}, 1, "00 0D 00 00 00 00 00 00"},
      {WS_CMD_CAM_STOP, {}, 0, "57 00 00 00 00 00 00 00"},
      {WS_CMD_DS_STOP, {}, 0, "39 00 00 00 00 00 00 00"},
      {WS_CMD_AUD_STOP, {}, 0, "3D 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToAll(c.code, c.payload, c.flag), std::vector<Bytes>{Hex(c.reply)})
        << "code " << c.code << " flag " << int(c.flag);
}

// A start without payload returns before it stops what is running, so the stop procedures must
// leave no log line.
TEST_F(MediaCommands, MissingPayloadSkipsTheStopStep) {
  ToAll(WS_CMD_DS_START);
  EXPECT_TRUE(fakes::Logged("CLive::DSStart, NULL == param", 0));
  for (const auto& line : fakes::Logs()) EXPECT_EQ(line.text.find("DSStopProc"), std::string::npos);
  ToAll(WS_CMD_AUD_START);
  EXPECT_TRUE(fakes::Logged("CLive::AUDStart, NULL == param", 0));
  EXPECT_FALSE(fakes::Logged("CLive::AUDStopProc enter"));
}

TEST_F(MediaCommands, DocumentShareReadsConvertedFields) {
  Bytes payload;
  // Six 4-byte numbers, then 256 bytes of input name, put the output name at payload offset 280.
  // It runs to the end of the message.
  for (int32_t v : {10, 20, 640, 480, 1, 2}) {
    Bytes b = Be32(v);
    payload.insert(payload.end(), b.begin(), b.end());
  }
  Bytes input(256, 0);
  std::memcpy(input.data(), "Window A", 8);
  payload.insert(payload.end(), input.begin(), input.end());
  Bytes output = Text("out.flv");
  payload.insert(payload.end(), output.begin(), output.end());
  ToAll(WS_CMD_DS_START, payload, 1);
  bool found = false;
  for (const auto& line : fakes::Logs())
    if (line.text.find("enter, sInputName=Window A, nX=10, nY=20, nWidth=640, nHeight=480, "
                       "sOutputName=out.flv") != std::string::npos)
      found = true;
  EXPECT_TRUE(found);
  EXPECT_TRUE(fakes::Logged("CLive::DSStart, ls_create_livemgr failed", 0));
}

// Fixed-layout requests cut short: read up to the message's end, the rest counts as
// zero or empty, and the usual failure reply still goes out.
TEST_F(MediaCommands, ShortFixedLayoutRequests) {
  // Six bytes hold all of nX and half of nY, which still reads as 6. The reason is 4, not 1: a
  // short payload is not a missing one.
  EXPECT_EQ(ToAll(WS_CMD_DS_START, Hex("05 00 00 00 06 00")),
            std::vector<Bytes>{Hex("38 00 00 00 00 00 00 00 04 00 00 00")});
  bool found = false;
  for (const auto& line : fakes::Logs())
    if (line.text.find("enter, sInputName=, nX=5, nY=6, nWidth=0, nHeight=0, sOutputName=") != std::string::npos)
      found = true;
  EXPECT_TRUE(found);

  // The lengths 3 and 9 are little-endian although the flag is 1, and are logged as 3 and 9:
  // unlike the DS_START fields, they are not converted. The uri stays empty whatever its length
  // claims.
  Bytes audio = {3, 0, 0, 0, 9, 0, 0, 0, 'm', 'i', 'c'};
  EXPECT_EQ(ToAll(WS_CMD_AUD_START, audio, 1), std::vector<Bytes>{Hex("00 3C 00 00 00 00 00 00")});
  EXPECT_TRUE(fakes::Logged("CLive::AUDStart enter, sMic=mic, nMicLength=3, sUri=, nUriLength=9", 2));

  EXPECT_EQ(ToAll(WS_CMD_CAM_START, Hex("01 02 03")),
            std::vector<Bytes>{Hex("56 00 00 00 00 00 00 00 04 00 00 00")});
  EXPECT_TRUE(fakes::Logged("CLive::SSSCamStart enter, Cam= uri=", 2));

  // Eight bytes come before the camera name, so the three-byte request above never reached it.
  Bytes cam(8, 0);
  Bytes name = Text("Cam 1");
  cam.insert(cam.end(), name.begin(), name.end());
  ToAll(WS_CMD_CAM_START, cam);
  EXPECT_TRUE(fakes::Logged("CLive::SSSCamStart enter, Cam=Cam 1 uri=", 2));
}

// The microphone name fills its 256 bytes, so only the field's size keeps it from running into the
// uri at offset 264. The zero lengths in front shorten neither name.
TEST_F(MediaCommands, NameFieldsEndAtTheirFieldWithoutZero) {
  Bytes audio(8, 0);
  Bytes mic(256, 'm');
  audio.insert(audio.end(), mic.begin(), mic.end());
  Bytes uri = Text("rtmp://u");
  audio.insert(audio.end(), uri.begin(), uri.end());
  ToAll(WS_CMD_AUD_START, audio);
  EXPECT_TRUE(fakes::Logged("CLive::AUDStart enter, sMic=" + std::string(256, 'm') +
                            ", nMicLength=0, sUri=rtmp://u, nUriLength=0", 2));
}

TEST_F(MediaCommands, TextRepliesGoToTheAskerAndEchoTheParameter) {
  EXPECT_EQ(ToAsker(WS_CMD_START_PUSH, Text("rtmp://h/app")), TextReply(102, "rtmp://h/app"));
  EXPECT_TRUE(fakes::Logged("CLive::StartPush, param: rtmp://h/app", 2));
  EXPECT_TRUE(fakes::Logged("CLive::StartPush, pLiveMgr is NULL,command param is:rtmp://h/app", 2));

  EXPECT_EQ(ToAsker(WS_CMD_START_PUSH), Hex("66 00 00 00 00 00 00 00"));
  EXPECT_TRUE(fakes::Logged("CLive::StartPush, param: NULL", 2));
  EXPECT_TRUE(fakes::Logged("CLive::parsePushParam, param NULL", 0));

  // The echo goes out although the live manager line is missing from the log, so a parameter of
  // this form ends the work earlier without changing the reply.
  EXPECT_EQ(ToAsker(WS_CMD_START_PUSH, Text("1 2 3 4 rtmp://h/app")), TextReply(102, "1 2 3 4 rtmp://h/app"));
  EXPECT_FALSE(fakes::Logged("CLive::StartPush, pLiveMgr is NULL,command param is:1 2 3 4 rtmp://h/app"));

  EXPECT_EQ(ToAsker(WS_CMD_STOP_PUSH, Text("rtmp://h/app\0junk")), TextReply(103, "rtmp://h/app"));
  EXPECT_TRUE(fakes::Logged("CLive::StopPush, param: rtmp://h/app", 2));
  EXPECT_EQ(ToAsker(WS_CMD_STOP_PUSH), TextReply(103, ""));
  EXPECT_TRUE(fakes::Logged("CLive::StopPush, param: NULL", 2));

  EXPECT_EQ(ToAsker(WS_CMD_STOP_RECORD, Text("video=scr")), TextReply(99, "video=scr"));
  EXPECT_EQ(ToAsker(WS_CMD_STOP_RECORD), TextReply(99, ""));
  // The exception among these replies: the parameter is not echoed.
  EXPECT_EQ(ToAsker(WS_CMD_SET_VIDEO_PARAM, Text("anything")), TextReply(94, ""));
}

TEST_F(MediaCommands, TextRepliesFollowByteOrderWithByteTwoZero) {
  // The length is 2 for one character and its zero. Code and length follow the request's byte
  // order, but its flag is not repeated in byte two.
  const auto sent = Command(WS_CMD_STOP_RECORD, Text("0"), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Hex("00 63 00 00 00 00 00 02 30 00"));
}

// Code 98 instead of 52 shows that the request ended at its parameter, before the dialog.
TEST_F(MediaCommands, StartRecordWithBadParameterAnswersWithoutDialog) {
  EXPECT_EQ(ToAsker(WS_CMD_START_RECORD, Text("1 video=scr audio=mic 2")), TextReply(98, "1 video=scr audio=mic 2"));
  EXPECT_TRUE(fakes::Logged("CLive::parseRecordParam, too many param:1 video=scr audio=mic 2", 0));
  EXPECT_EQ(ToAsker(WS_CMD_START_RECORD, Text("video=xyz")), TextReply(98, "video=xyz"));
  // A single zero byte is an empty text but not a missing payload: it is refused with 98, while
  // START_RECORD with no payload gets as far as the dialog.
  EXPECT_EQ(ToAsker(WS_CMD_START_RECORD, Hex("00")), TextReply(98, ""));
}

TEST_F(MediaCommands, RecordingWithoutDesktopIsCancelled) {
  if (!NoDesktop()) GTEST_SKIP() << "a desktop is present: the dialog would open";
  // Cancelling gives code 52 for both commands, 0x34 in the bytes below. START_RECORD echoes its
  // parameter to the asker; REC_START tells every page and keeps the flag in byte two.
  EXPECT_EQ(ToAsker(WS_CMD_START_RECORD, Text("video=scr")), TextReply(52, "video=scr"));
  EXPECT_EQ(ToAsker(WS_CMD_START_RECORD), TextReply(52, ""));
  EXPECT_EQ(ToAll(WS_CMD_REC_START, Text("Mic"), 1), std::vector<Bytes>{Hex("00 34 01 00 00 00 00 00")});
  EXPECT_EQ(ToAll(WS_CMD_REC_START), std::vector<Bytes>{Hex("34 00 00 00 00 00 00 00")});
  EXPECT_FALSE(fakes::Logged("CLive::RecStart, m_sFile=, m_sMic=\n"));
  // A cancelled dialog must leave no file name and no running thread behind.
  EXPECT_TRUE(live.m_Media.m_sFile.empty());
  EXPECT_FALSE(live.m_Media.m_hRecThread.joinable());
}

// With no recording thread there is nothing to wait for, so the line logged after the wait must be
// absent.
TEST_F(MediaCommands, RecStopWithoutWorkerOnlyAnswers) {
  ToAll(WS_CMD_REC_STOP);
  EXPECT_TRUE(fakes::Logged("CLive::RecStop, enter.", 2));
  EXPECT_FALSE(fakes::Logged("CLive::RecStopProc, WaitForSingleObject return 0.\n"));
}

}  // namespace
