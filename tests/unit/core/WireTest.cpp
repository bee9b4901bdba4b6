/*
 * Checks the bytes of the replies a page receives and the helpers that read, split and shorten
 * text. Replies sent through CLive are caught by the fakes, whose record is shared, so it is reset
 * before each send. The expected bytes show an 8-byte header, with the command in the first two
 * bytes and the payload length in the last four, followed by the payload. A stored flag of 1 puts
 * the high byte first, 0 the low byte.
 */
#include <gtest/gtest.h>

#include "core/Live.h"
#include "core/Wire.h"
#include "fakes/Fakes.h"

namespace {

// At most two digits are read per round after any blanks, and %n, which does not count towards the
// result of sscanf, tells how far to move on. The end of the text or a character that is no hex
// digit ends the loop.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  unsigned v;
  int n;
  while (sscanf(text, " %2x%n", &v, &n) == 1) {
    out.push_back(static_cast<uint8_t>(v));
    text += n;
  }
  return out;
}

struct ReplyCase {
  int storedFlag;
  const char* what;
  const char* expected;
};

class WireReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(WireReplies, MatchBytes) {
  const ReplyCase& c = GetParam();
  CLive live;
  live.m_nByteOrder = c.storedFlag;
  fakes::Reset();
  const std::string what = c.what;
  // The row's text picks the call. A text that matches none of the three sends nothing and fails
  // at the size check.
  if (what == "text 109 \"0\"") live.SendTextReply(7, 109, "0");
  if (what == "status 81") live.SendStatusTo(7, 81, true);
  if (what == "value 24 = 3") {
    // This message is built but not sent, so the branch compares it directly and returns before
    // the sent list is looked at. The value goes to offset 8, right after the header.
    std::vector<uint8_t> m = wire::NewMessage(24, 4, c.storedFlag, static_cast<uint8_t>(c.storedFlag));
    wire::PutU32(m.data() + 8, 3, c.storedFlag);
    EXPECT_EQ(m, Hex(c.expected));
    return;
  }
  auto sent = fakes::Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Hex(c.expected));
  EXPECT_EQ(sent[0].conn, 7u);
  EXPECT_FALSE(sent[0].toAll);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, WireReplies,
    testing::Values(ReplyCase{1, "text 109 \"0\"", "00 6D 00 00 00 00 00 02 30 00"},
                    ReplyCase{0, "text 109 \"0\"", "6D 00 00 00 02 00 00 00 30 00"},
                    ReplyCase{1, "status 81", "00 51 01 00 00 00 00 00"},
                    ReplyCase{0, "status 81", "51 00 00 00 00 00 00 00"},
                    ReplyCase{1, "value 24 = 3", "00 18 01 00 00 00 00 04 00 00 00 03"},
                    ReplyCase{0, "value 24 = 3", "18 00 00 00 04 00 00 00 03 00 00 00"}));

// A text normally travels with its closing zero, so "0" has length 2; an empty one has length 0
// and not even the zero.
TEST(SendTextReply, EmptyTextIsBareHeader) {
  CLive live;
  fakes::Reset();
  live.SendTextReply(1, 118, "");
  auto sent = fakes::Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Hex("76 00 00 00 00 00 00 00"));
}

TEST(RequestText, EndsAtZeroOrPayloadEnd) {
  const uint8_t withZero[] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(wire::RequestText(withZero, 4), "ab");
  EXPECT_EQ(wire::RequestText(withZero, 1), "a");
  EXPECT_EQ(wire::RequestText(nullptr, 0), "");
}

struct SplitCase {
  const char* text;
  std::vector<std::string> pieces;
};

class Split : public testing::TestWithParam<SplitCase> {};

// Leading and repeated separators yield no pieces, but one at the end yields a last empty piece:
// "image png " gives three.
TEST_P(Split, Pieces) { EXPECT_EQ(wire::split(GetParam().text, " "), GetParam().pieces); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Split,
    testing::Values(SplitCase{"image png", {"image", "png"}},
                    SplitCase{"", {""}},
                    SplitCase{"image", {"image"}},
                    SplitCase{"  image   png", {"image", "png"}},
                    SplitCase{"image png ", {"image", "png", ""}},
                    SplitCase{" ", {""}},
                    SplitCase{"a b c d", {"a", "b", "c", "d"}}));

// A page's text in a log line: whole up to 1 KiB, else cut there with the count left out.
TEST(LogText, CutAtOneKibibyteWithTheBytesLeftOut) {
  EXPECT_EQ(wire::LogText(""), "");
  EXPECT_EQ(wire::LogText("rtmp://h/app"), "rtmp://h/app");
  const std::string exact(1024, 'e');
  EXPECT_EQ(wire::LogText(exact), exact);
  std::string over(1025, 'o');
  // The differing last byte shows that it is the end that is cut off.
  over.back() = 'z';
  EXPECT_EQ(wire::LogText(over), std::string(1024, 'o') + "...(1 more bytes)");
  // 11 << 20 is 11534336 bytes; less the 1024 kept, 11533312 are left out.
  const std::string huge(11 << 20, 'h');
  EXPECT_EQ(wire::LogText(huge), std::string(1024, 'h') + "...(11533312 more bytes)");
  // Bytes are cut as they are: what a line may not hold is the log library's to escape.
  const std::string zeros("a\0b", 3);
  EXPECT_EQ(wire::LogText(zeros), zeros);
}

}  // namespace
