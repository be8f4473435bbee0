/*
 * Tests conversion between UTF-8 and UTF-16. The try_ functions return an empty optional for
 * ill-formed input, while to_utf16 and to_utf8 replace each bad part with U+FFFD. Explicit lengths
 * keep embedded nulls. Null pointers read as empty, and the case-insensitive compare folds only
 * ASCII letters.
 */
#include "platform/wide_string.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WideString, RoundTripsEveryPlane) {
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
  const std::u16string utf16 = u"A\u00E9\u20AC\U0001F600";
  EXPECT_EQ(try_to_utf16(utf8), utf16);
  EXPECT_EQ(try_to_utf8(utf16), utf8);
  // A, é and € take one unit each, and the emoji, above U+FFFF, takes two: 5 in all.
  EXPECT_EQ(utf16.size(), 5u);  // the emoji takes a surrogate pair
  // The view's length is used, so the embedded null and the "b" after it survive.
  EXPECT_EQ(to_utf16(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(WideString, StrictRejectsAndLenientReplacesIllFormedUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string lenient;
  };
  // The lenient column shows the replacement counts: a truncated but valid start gives one U+FFFD,
  // while each byte of an overlong, surrogate or out-of-range sequence gives one of its own (2, 3,
  // 3 and 4).
  const Case cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ASCII", "\xE2\x82z", u"\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(try_to_utf16(c.bytes)) << c.name;
    EXPECT_EQ(to_utf16(c.bytes), c.lenient) << c.name;
  }
  // The last valid values of each length pass.
  EXPECT_EQ(try_to_utf16("\xF4\x8F\xBF\xBF"), std::u16string(u"\U0010FFFF"));
  EXPECT_EQ(try_to_utf16("\xED\x9F\xBF"), std::u16string(u"\uD7FF"));
}

TEST(WideString, LoneSurrogatesAreRejectedOrReplaced) {
  // A high surrogate followed by a non-surrogate, a low surrogate with nothing before it, and a
  // high surrogate at the very end.
  const std::u16string high_alone = {u'a', 0xD800, u'b'};
  const std::u16string low_alone = {0xDC00};
  const std::u16string high_at_end = {u'a', 0xD83D};
  for (const auto& s : {high_alone, low_alone, high_at_end}) EXPECT_FALSE(try_to_utf8(s));
  // The lone surrogate becomes one three-byte replacement character, and the text around it is
  // kept.
  EXPECT_EQ(to_utf8(high_alone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8(high_at_end), "a\xEF\xBF\xBD");
}

TEST(WideString, NullPointersReadAsEmptyAndAsciiCaseFolds) {
  EXPECT_EQ(wide_length(nullptr), 0u);
  EXPECT_EQ(wide_view(nullptr), u"");
  EXPECT_EQ(wide_length(u"abc"), 3u);
  EXPECT_TRUE(equal_ignore_case_ascii(u"Software\\Classes", u"SOFTWARE\\classes"));
  EXPECT_FALSE(equal_ignore_case_ascii(u"abc", u"abd"));
  EXPECT_FALSE(equal_ignore_case_ascii(u"abc", u"ab"));
  EXPECT_FALSE(equal_ignore_case_ascii(u"\u00E9", u"\u00C9"));  // only ASCII folds
}

}  // namespace
}  // namespace platform
