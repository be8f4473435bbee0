/*
 * Exercises the helpers in common/utilities.h: character replacement and upper-casing, bounded and
 * locale-independent formatting, wide-to-multibyte conversion, prepending to the "Path" variable
 * behind a marker variable, building and creating common data folders and directory chains,
 * reading file version strings, and waiting on an event. The tests that touch the environment or
 * the file system use the RootTest fixture, whose root_ holds mapped drives under "drives". Tests
 * that change the C locale set it back to "C" before returning, so later tests start from the
 * default.
 */
#include "common/utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/event.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace {
namespace fs = std::filesystem;

using UtilitiesTest = platform::testing::RootTest;

TEST(Utilities, ReplaceCharAndToUpper) {
  char16_t text[] = u"a\\b\\c";
  // ReplaceChar returns how many characters it replaced: the two backslashes give 2. With no match
  // it returns 0 and leaves the text as it is, and a null text also gives 0.
  EXPECT_EQ(ReplaceChar(text, u'\\', u'#'), 2);
  EXPECT_EQ(std::u16string(text), u"a#b#c");
  EXPECT_EQ(ReplaceChar(text, u'x', u'y'), 0);
  EXPECT_EQ(std::u16string(text), u"a#b#c");
  EXPECT_EQ(ReplaceChar(nullptr, u'a', u'b'), 0);
  // Only ASCII letters change; characters above 255 pass through.
  EXPECT_EQ(ToUpper(u"\\\\?\\usb#vid_f4a1&pid_f900ä\u0101"), u"\\\\?\\USB#VID_F4A1&PID_F900ä\u0101");
}

// With a buffer of 8, at most 7 characters fit before the terminator. The result is the count
// written: "abc-12" gives 6, a ten-character argument is cut to "0123456" and gives 7, and a size
// of 0 gives 0.
TEST(Utilities, FormatBufferCTruncatesAndTerminates) {
  char16_t buffer[8];
  EXPECT_EQ(FormatBufferC(buffer, 8, u"%s-%d", u"abc", 12), 6);
  EXPECT_EQ(std::u16string(buffer), u"abc-12");
  EXPECT_EQ(FormatBufferC(buffer, 8, u"%s", u"0123456789"), 7);
  EXPECT_EQ(std::u16string(buffer), u"0123456");
  EXPECT_EQ(FormatBufferC(buffer, 0, u"%s", u"x"), 0);
}

TEST(Utilities, FormatStringCIgnoresProcessLocale) {
  // Tries a locale whose decimal separator is a comma and falls back to C.UTF-8 where it is
  // missing; the result must use a point either way.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(FormatStringC(u"%.2f", 1.5), u"1.50");
  std::setlocale(LC_ALL, "C");
}

TEST(Utilities, WideToMultiByteConvertsWholeText) {
  // The multibyte result depends on the locale, so the test stops if UTF-8 is unavailable.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // Three characters that need seven bytes: a buffer of characters + 1 bytes
  // would cut them.
  EXPECT_EQ(WideToMultiByte(u"ä€\U0001F600"), "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::setlocale(LC_ALL, "C");
  // Under the "C" locale a character with no single-byte form becomes '?', while ASCII passes
  // through.
  EXPECT_EQ(WideToMultiByte(u"ab\u00e4"), "ab?");
}

// With the marker unset, the common files folder goes in front of "Path", joined by ';', and the
// marker becomes "true". A second call sees the marker and leaves "Path" as it is.
TEST_F(UtilitiesTest, PrependToPathOnce) {
  ::unsetenv("Halvorn2010");
  ::setenv("Path", "/old", 1);
  ASSERT_TRUE(AddCommonFilesToPath(kPathMarker));
  const std::string expected = platform::to_utf8(CommonFilesDirBuffer()) + ";/old";
  EXPECT_EQ(std::string(std::getenv("Path")), expected);
  EXPECT_EQ(std::string(std::getenv("Halvorn2010")), "true");
  EXPECT_TRUE(AddCommonFilesToPath(kPathMarker));
  EXPECT_EQ(std::string(std::getenv("Path")), expected);
  EXPECT_NE(expected.find("/Common Files/Halvorn/;"), std::string::npos);
}

// A marker that exists but is empty still counts as set, so "Path" is left alone. With neither
// variable set the call fails and creates no marker.
TEST_F(UtilitiesTest, PrependToPathWithMarkerPresetOrNoPath) {
  ::setenv("Halvorn2010", "", 1);  // exists, empty
  ::setenv("Path", "/old", 1);
  EXPECT_TRUE(PrependToPath(kPathMarker));
  EXPECT_EQ(std::string(std::getenv("Path")), "/old");
  ::unsetenv("Halvorn2010");
  ::unsetenv("Path");
  EXPECT_FALSE(PrependToPath(kPathMarker));
  EXPECT_EQ(std::getenv("Halvorn2010"), nullptr);
}

// Leading and trailing backslashes in the subfolder are dropped, the inner ones become '/', and
// the result ends in '/'. An empty subfolder gives just the first folder. With the create flag
// false, nothing is made on disk.
TEST_F(UtilitiesTest, CommonAppDataSubFolderSeparatorsDropped) {
  std::u16string plain;
  std::u16string wrapped;
  std::u16string none;
  ASSERT_TRUE(GetCommonAppDataDir(u"Halvorn", u"Diagnostics\\LOGDATA", plain, false, false));
  ASSERT_TRUE(GetCommonAppDataDir(u"Halvorn", u"\\Diagnostics\\LOGDATA\\", wrapped, false, false));
  ASSERT_TRUE(GetCommonAppDataDir(u"Halvorn", u"", none, false, false));
  EXPECT_EQ(plain, wrapped);
  const std::u16string base = platform::to_utf16(platform::SystemRoot::common_app_data_dir().string());
  EXPECT_EQ(plain, base + u"/Halvorn/Diagnostics/LOGDATA/");
  EXPECT_EQ(none, base + u"/Halvorn/");
  EXPECT_FALSE(fs::exists(platform::to_utf8(plain)));
  std::u16string created;
  EXPECT_TRUE(GetCommonAppDataDir(u"Halvorn", u"Diagnostics\\LOGDATA", created, true, false));
  EXPECT_TRUE(fs::is_directory(platform::to_utf8(created)));
}

TEST_F(UtilitiesTest, CreateDirectoryChainOnDrivePathWithGrant) {
  // "X:" maps to root_/drives/x, and the last component is taken as a file name, so only A/B/C are
  // made. The grant flag gives the group read, write and execute bits.
  ASSERT_TRUE(CreateDirectoryChain(u"X:\\A\\B\\C\\file.txt", true));
  const fs::path c = root_.path() / "drives" / "x" / "A" / "B" / "C";
  EXPECT_TRUE(fs::is_directory(c));
  EXPECT_FALSE(fs::exists(c / "file.txt"));
  struct stat info {};
  ASSERT_EQ(::stat(c.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IRWXG, static_cast<mode_t>(S_IRWXG));
  EXPECT_TRUE(CreateDirectoryChain(u"X:\\A\\B\\C\\other.txt", false));  // already there
  std::ofstream(root_.path() / "plain") << "file";
  // The chain fails where a component is an existing regular file.
  EXPECT_FALSE(CreateDirectoryChain(platform::to_utf16((root_.path() / "plain" / "sub" / "f").string()), false));
}

TEST_F(UtilitiesTest, FileVersionOrDefault) {
  const fs::path plain = root_.path() / "plain.so";
  std::ofstream(plain) << "no version here";
  // A file with no version marker, or no file at all, gives the default "X, X, X, X".
  EXPECT_EQ(GetFileVersionString(platform::to_utf16(plain.string())), u"X, X, X, X");
  EXPECT_EQ(GetFileVersionString(u"/nonexistent/lib.so"), u"X, X, X, X");
  const fs::path versioned = root_.path() / "versioned.so";
  // The marker text, then a dotted version ended by NUL, yields the version with ", " between its
  // parts.
  std::ofstream(versioned) << "junk"
                           << "@(#)MK900 file version 1.0.0.5" << '\0' << "more";
  EXPECT_EQ(GetFileVersionString(platform::to_utf16(versioned.string())), u"1, 0, 0, 5");
}

TEST(Utilities, WaitWithMessageLoopTimeoutZero) {
  platform::Event event = platform::Event::create(true, false);
  // A zero timeout returns at once: WAIT_TIMEOUT while the event is unsignalled, WAIT_OBJECT_0
  // after set().
  EXPECT_EQ(WaitWithMessageLoop(event, 0), WAIT_TIMEOUT);
  event.set();
  EXPECT_EQ(WaitWithMessageLoop(event, 0), WAIT_OBJECT_0);
}

}  // namespace
