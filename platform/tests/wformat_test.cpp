/*
 * Tests format_wide, a printf-style formatter that produces char16_t text under the wide printf
 * conventions. %s takes wide text and %S narrow UTF-8 text, with size prefixes such as I64, I, h,
 * hh, l, ll and z. format_wide follows the current LC_NUMERIC locale, while format_wide_c and the
 * FormatLocale::c forms use the C locale. format_wide_to writes into a bounded buffer and returns
 * the length or -1. count_wide returns the length the output would have. Malformed formats produce
 * -1 or an empty result and no partial output.
 */
#include "platform/wformat.h"

#include <clocale>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/types.h"
#include "platform/wide_string.h"

namespace platform {
namespace {

std::string utf8(const std::u16string& s) { return to_utf8(s); }

TEST(WideFormat, StringAndCharConversionsFollowTheWideRule) {
  EXPECT_EQ(format_wide(u"[%s|%ls|%ws]", u"wide", u"l", u"w"), u"[wide|l|w]");
  // Under the wide rule, %S and %hs take narrow char strings, the reverse of narrow printf's
  // meaning of %S.
  EXPECT_EQ(format_wide(u"[%S|%hs]", "narrow", "h"), u"[narrow|h]");
  EXPECT_EQ(format_wide(u"%S", "caf\xC3\xA9"), u"caf\u00E9");  // narrow text is UTF-8
  // %c and %lc take a wide character, %C and %hc a narrow one.
  EXPECT_EQ(format_wide(u"%c%C%hc%lc", u'\u20AC', 'b', 'c', u'd'), u"\u20ACbcd");
  EXPECT_EQ(format_wide(u"%s %S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
            u"(null) (null)");
  // Tracing the arguments: %-6s pads "ab" on the right to 6, %.2s cuts "abc" to "ab", and %.*s
  // takes the precision 1 from the arguments and prints "x". %3.1S takes one byte of "pq" and pads
  // it to width 3.
  EXPECT_EQ(format_wide(u"%-6s|%6s|%.2s|%.*s|%3.1S", u"ab", u"ab", u"abc", 1, u"xyz", "pq"), u"ab    |    ab|ab|x|  p");
}

TEST(WideFormat, PrecisionReadsNoFurtherThanItsLimit) {
  // With no terminator in either array, the precision alone must stop the reading at 3 and 2
  // units.
  const char16_t wide[] = {u'a', u'b', u'c'};  // no terminator
  const char narrow[] = {'x', 'y', 'z'};
  EXPECT_EQ(format_wide(u"%.3s%.2S", wide, narrow), u"abcxy");
  // A cut inside a UTF-8 character drops the whole character.
  EXPECT_EQ(format_wide(u"%.2S|", "a\xE2\x82\xAC"), u"a|");
}

TEST(WideFormat, IntegersMatchPrintfWithWindowsSizes) {
  struct Case {
    std::u16string got;
    const char16_t* want;
  };
  // Sample traces: %hd and %hu of 70000 keep 16 bits, 70000 - 65536 = 4464, and %hhu of 257 keeps
  // 8 bits, giving 1. %#08x counts the "0x" in its width of 8. %2.2d of 7 gives "07", and a
  // negative * width (-4) means left-justify in 4 columns.
  const Case cases[] = {
      {format_wide(u"%d %i %u", -5, 7, 4000000000u), u"-5 7 4000000000"},
      {format_wide(u"%08X %04x %#X %#08x %o", 0xBEEFu, 0x1Au, 0xABu, 0x1Fu, 8u), u"0000BEEF 001a 0XAB 0x00001f 10"},
      {format_wide(u"%3d|%-3d|%+d|% d|%2.2d|%4.4d", 5, 5, 5, 5, 7, 42), u"  5|5  |+5| 5|07|0042"},
      {format_wide(u"%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 9), u"   1|2  |009"},
      {format_wide(u"%*d", -4, 1), u"1   "},
      {format_wide(u"%ld %lu %08lx", LONG{-1}, DWORD{0xFFFFFFFFu}, DWORD{0xCAFE}), u"-1 4294967295 0000cafe"},
      {format_wide(u"%I64d %llu %016llx", int64_t{-1} << 40, ~0ull, 0x123ull),
       u"-1099511627776 18446744073709551615 0000000000000123"},
      {format_wide(u"%hd %hu %hhu", 70000, 70000, 257), u"4464 4464 1"},
      {format_wide(u"%zu %Iu", size_t{1} << 40, size_t{3}), u"1099511627776 3"},
      {format_wide(u"100%%"), u"100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8(c.got), utf8(c.want));
}

TEST(WideFormat, PointersPrintFullWidthUpperHex) {
  const void* p = reinterpret_cast<const void*>(uintptr_t{0xAB12});
  // %p prints every hex digit of the pointer's width in uppercase with zero padding: 16 digits for
  // 8-byte pointers, 8 digits otherwise.
  EXPECT_EQ(format_wide(u"%p", p), sizeof(void*) == 8 ? u"000000000000AB12" : u"0000AB12");
}

TEST(WideFormat, FloatsUseTheRequestedLocale) {
  // format_wide_c always formats with a decimal point, whatever LC_NUMERIC is.
  EXPECT_EQ(format_wide_c(u"%f %.04f %e %g %G", 1.5, 2.25, 1234.5, 0.0001, 1e20),
            u"1.500000 2.2500 1.234500e+03 0.0001 1E+20");
  // A locale with a decimal comma changes only the current-locale form.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  // Either locale has a decimal comma. If neither is installed, setlocale fails and leaves the
  // locale unchanged, so skipping needs no restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  EXPECT_EQ(format_wide(u"%.2f", 1.5), u"1,50");
  EXPECT_EQ(format_wide_c(u"%.2f", 1.5), u"1.50");
  // The previous name was copied into a string because setlocale's returned pointer can be
  // overwritten by the calls in between.
  std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(WideFormat, BoundedBufferTruncatesAndTerminates) {
  char16_t buf[6];
  // Six units hold five characters and the terminator: "ab-42" fits and returns 5, while "abc-42"
  // needs 7, is cut to "abc-4" and returns -1.
  EXPECT_EQ(format_wide_to(buf, 6, FormatLocale::c, u"%s-%d", u"ab", 42), 5);
  EXPECT_EQ(std::u16string(buf), u"ab-42");
  EXPECT_EQ(format_wide_to(buf, 6, FormatLocale::c, u"%s-%d", u"abc", 42), -1);
  EXPECT_EQ(std::u16string(buf), u"abc-4");
  // A one-unit buffer has room only for the terminator, and a zero-size buffer gets nothing
  // written.
  EXPECT_EQ(format_wide_to(buf, 1, FormatLocale::c, u"x"), -1);
  EXPECT_EQ(buf[0], u'\0');
  EXPECT_EQ(format_wide_to(buf, 0, FormatLocale::c, u""), -1);
  // The count excludes the terminator: "abcdef-123" is 10.
  EXPECT_EQ(count_wide(FormatLocale::c, u"%s-%d", u"abcdef", 123), 10);
  EXPECT_EQ(count_wide(FormatLocale::c, u"%5000d", 1), 5000);
  EXPECT_EQ(format_wide(u"%5000d", 1).size(), 5000u);
}

TEST(WideFormat, BadFormatsProduceNothing) {
  char16_t buf[8] = u"junk";
  int n = 0;
  // Refused formats: %n, an unknown conversion, a trailing %, a flag with no conversion, a dot
  // with no conversion, and a length prefix with no conversion. n staying 0 afterwards shows that
  // %n wrote nothing through the pointer.
  for (const char16_t* bad : {u"%n", u"%q", u"abc%", u"%-", u"%5.", u"%ll"}) {
    EXPECT_EQ(count_wide(FormatLocale::c, bad, &n), -1) << utf8(bad);
    EXPECT_EQ(format_wide(bad, &n), u"") << utf8(bad);
    EXPECT_EQ(format_wide_to(buf, 8, FormatLocale::c, bad, &n), -1);
    // On failure the buffer is emptied, overwriting the old "junk", so no partial text is left
    // behind.
    EXPECT_EQ(buf[0], u'\0');
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(count_wide(FormatLocale::c, nullptr), -1);
}

}  // namespace
}  // namespace platform
