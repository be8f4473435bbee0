/*
 * Tests GUID text handling: parsing braced hexadecimal text, formatting back in uppercase, and
 * comparing texts by their parsed values. It also checks that the last error is kept per thread
 * and that the HRESULT macros map Win32 codes as expected.
 */
#include "platform/types.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Guid, ParsesFormatsAndComparesCaseInsensitively) {
  auto g = platform::parse_guid("{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->Data1, 0x6BDD1FC6u);
  EXPECT_EQ(g->Data2, 0x810Fu);
  EXPECT_EQ(g->Data4[7], 0x2Fu);
  EXPECT_EQ(platform::format_guid(*g), "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  EXPECT_TRUE(
      platform::guid_text_equal("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", "{6bdd1fc6-810f-11d0-bec7-08002be2092f}"));
}

TEST(Guid, RejectsMalformedText) {
  // Refused texts: empty, braces missing, one digit short, a wrong separator, and a non-hex digit.
  for (const char* bad : {"", "6bdd1fc6-810f-11d0-bec7-08002be2092f", "{6bdd1fc6-810f-11d0-bec7-08002be2092}",
                          "{6bdd1fc6x810f-11d0-bec7-08002be2092f}", "{6bdd1fc6-810f-11d0-bec7-08002be2092g}"}) {
    EXPECT_FALSE(platform::parse_guid(bad).has_value()) << bad;
  }
  // Two identical texts that do not parse compare unequal, so the comparison goes by parsed values
  // and not by the strings.
  EXPECT_FALSE(platform::guid_text_equal("{x}", "{x}"));
}

TEST(LastError, IsPerThread) {
  platform::set_last_error(ERROR_ACCESS_DENIED);
  std::thread([] {
    // A new thread starts with ERROR_SUCCESS, and its own setting does not reach the main thread.
    EXPECT_EQ(platform::last_error(), ERROR_SUCCESS);
    platform::set_last_error(ERROR_FILE_NOT_FOUND);
  }).join();
  EXPECT_EQ(platform::last_error(), ERROR_ACCESS_DENIED);
}

TEST(HResult, FromWin32) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

}  // namespace
