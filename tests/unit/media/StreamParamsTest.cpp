// The push and record parameter parsers and their token parser, as tables of texts.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "core/Live.h"
#include "fakes/Fakes.h"

namespace {

// Values no parser writes: a field still holding one was not touched.
constexpr int32_t kUntouchedIndex = -77;
constexpr auto kUntouchedType = static_cast<MediaSourceType>(-9);

// One row serves both parsers. The index and type fields hold what the outputs must contain after
// the call, also when it fails, so a row fixes how far the parser got before it gave up.
struct ParseCase {
  const char* name;
  std::optional<std::string> text;  // nullopt: no parameter at all
  int result;
  int32_t index;
  MediaSourceType videoType;
  MediaSourceType audioType;
  // Record rows leave this empty, and RecordParam does not read it.
  std::string url;       // push only
  // Text set here must be the single line logged by the call. Left empty, it demands that the call
  // logs nothing.
  std::string log;       // expected level-0/2 line, empty for none
  // Rows that omit this expect level 0. NoTextMeansDefaults gives 2, because there a null
  // parameter is accepted and merely reported.
  int logLevel = 0;
};

// GoogleTest finds this operator through the argument's namespace and prints a failing row by its
// name. Without it the row would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

// Keeps null and empty text apart, which the parsers do too: push answers -1 for null and -3 for
// "", record answers 0 and -4. The pointer refers into the row, so it is valid only as long as the
// row is.
const char* TextOf(const ParseCase& c) { return c.text ? c.text->c_str() : nullptr; }

// Each parser has its own fixture type because a TEST_P body runs for every value instantiated on
// its fixture. With one shared type, push rows would also go through the record parser.
class PushParam : public testing::TestWithParam<ParseCase> {};
class RecordParam : public testing::TestWithParam<ParseCase> {};

TEST_P(PushParam, ResultAndSelection) {
  const ParseCase& c = GetParam();
  // The log is shared by all rows, so it must be emptied first or the size checks below would
  // count lines of earlier rows.
  fakes::Reset();
  int32_t index = kUntouchedIndex;
  MediaSourceType video = kUntouchedType, audio = kUntouchedType;
  std::string url = "untouched";
  EXPECT_EQ(CLive::parsePushParam(TextOf(c), index, video, audio, url), c.result);
  EXPECT_EQ(index, c.index);
  EXPECT_EQ(video, c.videoType);
  EXPECT_EQ(audio, c.audioType);
  EXPECT_EQ(url, c.url);
  if (c.log.empty()) {
    EXPECT_TRUE(fakes::Logs().empty());
  } else {
    EXPECT_TRUE(fakes::Logged(c.log, c.logLevel)) << c.log;
    // Together with the line before, this means the expected line was logged and nothing else was.
    EXPECT_EQ(fakes::Logs().size(), 1u);
  }
}

const ParseCase kPushCases[] = {
    {"AddressAlone", "rtmp://h/app", 0, 0, MST_ANY, MST_ANY, "rtmp://h/app", ""},
    {"AllOptions", "1 video=cam audio=mic rtmp://h/app", 0, 1, MST_CAM, MST_MIC, "rtmp://h/app", ""},
    {"RunsOfBlanksMakeNoTokens", "  1   video=doc  rtmp://h/app", 0, 1, MST_DOC, MST_ANY, "rtmp://h/app", ""},
    {"LaterOptionOverrides", "video=scr 3 video=non rtmp://x", 0, 3, MST_NON, MST_ANY, "rtmp://x", ""},
    {"IndexStopsAtNonDigit", "12abc rtmp://x", 0, 12, MST_ANY, MST_ANY, "rtmp://x", ""},
    {"IndexLeadingZeros", "007 audio=mov rtmp://x", 0, 7, MST_ANY, MST_MOV, "rtmp://x", ""},
    {"IndexBeyondRangeStaysAtMaximum", "99999999999 rtmp://x", 0, INT32_MAX, MST_ANY, MST_ANY, "rtmp://x", ""},
    {"NoText", std::nullopt, -1, kUntouchedIndex, kUntouchedType, kUntouchedType, "untouched",
     "CLive::parsePushParam, param NULL"},
    {"FiveTokens", "1 2 3 4 rtmp://h/app", -2, 0, MST_ANY, MST_ANY, "untouched",
     "CLive::parsePushParam, too many param:1 2 3 4 rtmp://h/app"},
    {"TrailingBlankLeavesEmptyAddress", "rtmp://h/app ", -3, 0, MST_ANY, MST_ANY, "",
     "CLive::parsePushParam, url error:rtmp://h/app "},
    {"EmptyText", "", -3, 0, MST_ANY, MST_ANY, "", "CLive::parsePushParam, url error:"},
    {"AddressCaseMatters", "1 Rtmp://h/app", -3, 0, MST_ANY, MST_ANY, "Rtmp://h/app",
     "CLive::parsePushParam, url error:1 Rtmp://h/app"},
    {"BadVideoValue", "video=SCR rtmp://x", -4, 0, MST_ANY, MST_ANY, "rtmp://x",
     "CLive::parsePushParam, param error:video=SCR"},
    {"EarlierTokensKeepTheirValues", "2 video=mic rtmp://x", -4, 2, MST_ANY, MST_ANY, "rtmp://x",
     "CLive::parsePushParam, param error:video=mic"},
    {"BadAudioValue", "audio=cam rtmp://x", -4, 0, MST_ANY, MST_ANY, "rtmp://x",
     "CLive::parsePushParam, param error:audio=cam"},
    {"SignedIndex", "-1 rtmp://x", -4, 0, MST_ANY, MST_ANY, "rtmp://x", "CLive::parsePushParam, param error:-1"},
    {"TwoAddresses", "rtmp://a rtmp://b", -4, 0, MST_ANY, MST_ANY, "rtmp://b",
     "CLive::parsePushParam, param error:rtmp://a"},
};
// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores. That is why this table writes them without blanks.
INSTANTIATE_TEST_SUITE_P(Texts, PushParam, testing::ValuesIn(kPushCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RecordParam, ResultAndSelection) {
  const ParseCase& c = GetParam();
  fakes::Reset();
  int32_t index = kUntouchedIndex;
  MediaSourceType video = kUntouchedType, audio = kUntouchedType;
  // There is no address output here: an address is just another token that fails, as the row
  // AnAddressIsNoOption shows.
  EXPECT_EQ(CLive::parseRecordParam(TextOf(c), index, video, audio), c.result);
  EXPECT_EQ(index, c.index);
  EXPECT_EQ(video, c.videoType);
  EXPECT_EQ(audio, c.audioType);
  if (c.log.empty()) {
    EXPECT_TRUE(fakes::Logs().empty());
  } else {
    EXPECT_TRUE(fakes::Logged(c.log, c.logLevel)) << c.log;
    EXPECT_EQ(fakes::Logs().size(), 1u);
  }
}

// Up to three tokens are allowed, and the count is checked before any is read: "1 video=scr
// audio=mic 2" gives -2 with index still 0. Leading blanks vanish, but a trailing blank leaves an
// empty last token. So "video=doc " first stores DOC and then fails with -4, and "" fails as a
// single empty token.
const ParseCase kRecordCases[] = {
    {"NoTextMeansDefaults", std::nullopt, 0, 0, MST_ANY, MST_ANY, "",
     "CLive::parseRecordParam, param NULL,assume index 0,videoType ANY,audioType ANY", 2},
    {"ThreeOptions", "2 video=mov audio=non", 0, 2, MST_MOV, MST_NON, "", ""},
    {"LaterVideoOverrides", "video=doc video=cam", 0, 0, MST_CAM, MST_ANY, "", ""},
    {"LeadingBlanks", "   audio=mic", 0, 0, MST_ANY, MST_MIC, "", ""},
    {"FourTokens", "1 video=scr audio=mic 2", -2, 0, MST_ANY, MST_ANY, "",
     "CLive::parseRecordParam, too many param:1 video=scr audio=mic 2"},
    {"EmptyTextIsOneEmptyToken", "", -4, 0, MST_ANY, MST_ANY, "", "CLive::parseRecordParam, param error:"},
    {"TrailingBlank", "video=doc ", -4, 0, MST_DOC, MST_ANY, "", "CLive::parseRecordParam, param error:"},
    {"AnAddressIsNoOption", "rtmp://h/app", -4, 0, MST_ANY, MST_ANY, "",
     "CLive::parseRecordParam, param error:rtmp://h/app"},
    {"NameWithoutForm", "index=1", -4, 0, MST_ANY, MST_ANY, "", "CLive::parseRecordParam, param error:index=1"},
};
INSTANTIATE_TEST_SUITE_P(Texts, RecordParam, testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The token parser writes just the output its token names and leaves the others alone, so the
// callers can set defaults first and let later tokens override earlier ones. Its codes tell a bad
// video value (-1), a bad audio value (-2) and an unknown form (-3) apart. The two parsers above
// turn each of these into -4.
TEST(ParseToken, ResultsAndTheOutputItNames) {
  struct Case {
    const char* token;
    int result;
    int32_t index;
    MediaSourceType video, audio;
  };
  // Values must match in full and in case, so "video=scr2" and "video=SCR" fail. The sources mov
  // and non are valid for both kinds, whereas mic is refused for video, and cam and scr for audio.
  // An index must begin with a digit, so "+1" is refused like "-1".
  const Case cases[] = {
      {"5", 0, 5, kUntouchedType, kUntouchedType},
      {"video=scr", 0, kUntouchedIndex, MST_SCR, kUntouchedType},
      {"video=doc", 0, kUntouchedIndex, MST_DOC, kUntouchedType},
      {"video=cam", 0, kUntouchedIndex, MST_CAM, kUntouchedType},
      {"video=mov", 0, kUntouchedIndex, MST_MOV, kUntouchedType},
      {"video=non", 0, kUntouchedIndex, MST_NON, kUntouchedType},
      {"audio=mic", 0, kUntouchedIndex, kUntouchedType, MST_MIC},
      {"audio=mov", 0, kUntouchedIndex, kUntouchedType, MST_MOV},
      {"audio=non", 0, kUntouchedIndex, kUntouchedType, MST_NON},
      {"video=SCR", -1, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"video=scr2", -1, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"video=mic", -1, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"video=", -1, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"audio=cam", -2, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"audio=scr", -2, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"-1", -3, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"+1", -3, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"index=1", -3, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"Video=scr", -3, kUntouchedIndex, kUntouchedType, kUntouchedType},
      {"", -3, kUntouchedIndex, kUntouchedType, kUntouchedType},
  };
  for (const Case& c : cases) {
    // Fresh marker values for each token, so that a write made for one token cannot hide a missing
    // or extra write for the next.
    int32_t index = kUntouchedIndex;
    MediaSourceType video = kUntouchedType, audio = kUntouchedType;
    EXPECT_EQ(CLive::parseToken(c.token, index, video, audio), c.result) << c.token;
    EXPECT_EQ(index, c.index) << c.token;
    EXPECT_EQ(video, c.video) << c.token;
    EXPECT_EQ(audio, c.audio) << c.token;
  }
}

TEST(IsRtmpUrl, FirstSevenCharactersExactly) {
  EXPECT_TRUE(CLive::isRtmpUrl("rtmp://"));
  EXPECT_TRUE(CLive::isRtmpUrl("rtmp://h/app"));
  EXPECT_FALSE(CLive::isRtmpUrl("rtmp:/"));
  EXPECT_FALSE(CLive::isRtmpUrl("RTMP://h"));
  EXPECT_FALSE(CLive::isRtmpUrl("rtmps://h"));
  EXPECT_FALSE(CLive::isRtmpUrl(" rtmp://h"));
  EXPECT_FALSE(CLive::isRtmpUrl(""));
  EXPECT_FALSE(CLive::isRtmpUrl(nullptr));
}

}  // namespace
