#include <gtest/gtest.h>

#include <string>

#include "desktop/TextConversion.h"

namespace {

TEST(TextConversion, CutKeepsWholeCharacters) {
  const std::u16string pair = u"\U0001F3A4";  // one character, two code units
  struct Case {
    std::u16string text;
    size_t expected;
  } cases[] = {
      {std::u16string(300, u'a'), 255},
      {std::u16string(255, u'a'), 255},
      {std::u16string(254, u'a') + pair, 254},       // the pair would straddle the limit
      {std::u16string(253, u'a') + pair, 255},       // the pair ends exactly at the limit
      {std::u16string(253, u'a') + pair + u"b", 255},
      {std::u16string(254, u'\u00FC') + u"xy", 255},  // non-ASCII in one unit each
  };
  for (const Case& c : cases) EXPECT_EQ(CutUtf16(c.text, 255).size(), c.expected);
}

TEST(TextConversion, RoundTripsAndReplacesBrokenInput) {
  const std::string names[] = {"Mikrofon K\xC3\xBC" "che", "\xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E",
                               "\xF0\x9F\x8E\xA4 Mic", ""};
  for (const std::string& name : names) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(name)), name);
  // A stray byte and a lone surrogate each become U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD83C')), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16("K\xC3\xBC" "che").size(), 5u);
}

}  // namespace
