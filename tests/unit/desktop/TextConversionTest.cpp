#include <gtest/gtest.h>

#include <string>

#include "desktop/TextConversion.h"

namespace {

TEST(TextConversion, CutTakesTheFirstUnitsEvenThroughAPair) {
  const std::u16string pair = u"\U0001F3A4";  // one character, two code units
  const std::string pairUtf8 = "\xF0\x9F\x8E\xA4";
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::u16string text;
    size_t expected;
    std::string utf8Tail;  // how the cut name ends for the page
  } cases[] = {
      {std::u16string(300, u'a'), 255, "a"},
      {std::u16string(255, u'a'), 255, "a"},
      {std::u16string(254, u'a') + pair, 255, "a" + replacement},  // the high unit stays alone
      {std::u16string(254, u'a') + pair + u"b", 255, "a" + replacement},
      {std::u16string(253, u'a') + pair, 255, "a" + pairUtf8},  // the pair ends exactly at the limit
      {std::u16string(253, u'a') + pair + u"b", 255, "a" + pairUtf8},
      {std::u16string(254, u'\u00FC') + u"xy", 255, "\xC3\xBC" "x"},  // non-ASCII in one unit each
      {u"short", 5, "short"},
  };
  for (const Case& c : cases) {
    const std::u16string_view cut = CutUtf16(c.text, 255);
    EXPECT_EQ(cut.size(), c.expected);
    EXPECT_EQ(cut, std::u16string_view(c.text).substr(0, c.expected));
    const std::string utf8 = Utf16ToUtf8(cut);
    ASSERT_GE(utf8.size(), c.utf8Tail.size());
    EXPECT_EQ(utf8.substr(utf8.size() - c.utf8Tail.size()), c.utf8Tail);
  }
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
