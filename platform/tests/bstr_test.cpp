/*
 * Tests the BSTR functions and the Bstr owner: the four-byte byte-count prefix before the text,
 * lengths taken from that prefix instead of the first NUL, null and oversize inputs, reallocation
 * from a string's own text, and copying, moving, attaching, detaching and out-parameter use.
 */
#include "platform/bstr.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// Reads the 32-bit byte count stored just before the first character.
uint32_t prefix_of(BSTR b) {
  uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
  return n;
}

TEST(Bstr, LayoutHasBytePrefixAndTerminator) {
  BSTR b = SysAllocString(u"hello");
  ASSERT_NE(b, nullptr);
  // Five UTF-16 characters give a prefix of 10 bytes, not 5.
  EXPECT_EQ(prefix_of(b), 10u);
  EXPECT_EQ(b[5], u'\0');
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  SysFreeString(b);
}

TEST(Bstr, LengthComesFromThePrefixNotTheFirstNul) {
  BSTR b = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(platform::bstr_view(b), std::u16string_view(u"a\0b", 3));
  SysFreeString(b);

  BSTR odd = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  // Three bytes hold one whole UTF-16 unit, so the length is 3 / 2 = 1; the memcmp shows two zero
  // bytes after the text.
  EXPECT_EQ(SysStringLen(odd), 1u);
  EXPECT_EQ(std::memcmp(odd, "abc\0\0", 5), 0);
  SysFreeString(odd);

  BSTR uninit = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(uninit, nullptr);
  EXPECT_EQ(SysStringLen(uninit), 4u);
  EXPECT_EQ(uninit[4], u'\0');
  SysFreeString(uninit);
}

TEST(Bstr, NullReadsAsEmptyAndOversizeFails) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(platform::bstr_view(nullptr), u"");
  SysFreeString(nullptr);
  // Lengths this large give null instead of a string.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReallocateAcceptsItsOwnText) {
  BSTR b = SysAllocString(u"scanner");
  ASSERT_TRUE(SysReAllocString(&b, b + 4));  // overlapping source
  EXPECT_EQ(platform::bstr_view(b), u"ner");
  // The length-limited form also reads from b itself, taking two characters of "ner".
  ASSERT_TRUE(SysReAllocStringLen(&b, b, 2));
  EXPECT_EQ(platform::bstr_view(b), u"ne");
  ASSERT_TRUE(SysReAllocString(&b, nullptr));
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  EXPECT_FALSE(SysReAllocStringLen(&b, nullptr, 0x7FFFFFFFu));
  EXPECT_NE(b, nullptr);  // kept on failure
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
  SysFreeString(b);
}

TEST(Bstr, OwnerCopiesMovesAttachesAndDetaches) {
  platform::Bstr a(u"one");
  platform::Bstr b = a;
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(b.view(), u"one");

  platform::Bstr c = std::move(b);
  EXPECT_TRUE(b.is_null());
  EXPECT_EQ(c.str(), u"one");

  c.attach(SysAllocString(u"two"));
  EXPECT_EQ(c.view(), u"two");
  BSTR raw = c.detach();
  EXPECT_TRUE(c.is_null());
  SysFreeString(raw);

  // An [out] parameter fills the owner after freeing what it held.
  platform::Bstr out(u"old");
  *out.out() = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(out.get()), 3u);
  // A copy keeps the odd byte length of 3, not a rounded character count.
  platform::Bstr odd_copy = out;  // keeps the odd byte length
  EXPECT_EQ(SysStringByteLen(odd_copy.get()), 3u);

  EXPECT_TRUE(platform::Bstr(static_cast<LPCOLESTR>(nullptr)).is_null());
  EXPECT_FALSE(platform::Bstr(u"").is_null());
  const platform::Bstr& same = a;
  a = same;  // self-assignment keeps the text
  EXPECT_EQ(a.view(), u"one");
}

}  // namespace
