/*
 * Tests the event-log calls by reading back the log file they write. RegisterEventSourceW opens a
 * source, each ReportEventW appends one line, and DeregisterEventSource closes it. The tests check
 * the lines, or check that bad calls and a link at the log's path leave nothing written.
 */
#include "platform/event_log.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace platform {
namespace {

class EventLogTest : public testing::RootTest {
 protected:
  std::filesystem::path log_path() const { return SystemRoot::common_app_data_dir() / "EventLog" / "Application.log"; }

  std::string log_text() const {
    std::ifstream in(log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static BOOL report(HEVENTLOG log, WORD type, const std::u16string& text) {
    // One string, matching the count of 1 passed next; the wide text must be char16_t for c_str to
    // fill this array.
    const WCHAR* strings[] = {text.c_str()};
    return ReportEventW(log, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  }
};

TEST_F(EventLogTest, EachReportIsOneLineWithTimeSourceTypeAndText) {
  HEVENTLOG log = RegisterEventSourceW(nullptr, u"MK900HS_0000_0");
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(report(log, EVENTLOG_INFORMATION_TYPE, u"Service started"));
  // A text with line breaks and tabs cannot forge a second entry or field,
  // and a long one is cut.
  const std::u16string forged = u"a\nfake\tentry\r" + std::u16string(300, u'x');
  ASSERT_TRUE(report(log, EVENTLOG_INFORMATION_TYPE, forged));
  ASSERT_TRUE(DeregisterEventSource(log));

  std::istringstream lines(log_text());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  // "YYYY-MM-DD hh:mm:ss" and the three fields.
  ASSERT_GT(line.size(), 20u);
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[13], ':');
  EXPECT_EQ(line.substr(19), "\tMK900HS_0000_0\tInformation\tService started");
  ASSERT_TRUE(std::getline(lines, line));
  // Tabs inside the text are turned into spaces, so the last tab on the line is the one before the
  // text field.
  const std::string text = line.substr(line.rfind('\t') + 1);
  // "a fake entry " is 13 characters, each of the three control characters now a space, and x's
  // fill up to kMaxEventTextLength characters in all.
  EXPECT_EQ(text, "a fake entry " + std::string(kMaxEventTextLength - 13, 'x'));
  EXPECT_EQ(line.substr(19, line.size() - 19 - text.size()), "\tMK900HS_0000_0\tInformation\t");
  EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(EventLogTest, BadCallsFailAndWriteNothing) {
  EXPECT_EQ(RegisterEventSourceW(u"server", u"MK900HS"), nullptr);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  HEVENTLOG log = RegisterEventSourceW(nullptr, u"MK900HS");
  ASSERT_NE(log, nullptr);
  // 3 is not one of the event-type values the report accepts.
  EXPECT_FALSE(report(log, 3, u"no such type"));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(report(nullptr, EVENTLOG_INFORMATION_TYPE, u"no source"));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(DeregisterEventSource(log));
  // Neither the failed calls nor registering and deregistering alone create the log file.
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(EventLogTest, LinkInPlaceOfTheLogIsNotFollowed) {
  const auto target = root_.path() / "elsewhere.txt";
  std::ofstream(target) << "kept\n";
  std::filesystem::create_directories(log_path().parent_path());
  std::filesystem::create_symlink(target, log_path());
  HEVENTLOG log = RegisterEventSourceW(nullptr, u"MK900HS");
  ASSERT_NE(log, nullptr);
  // The report is refused instead of writing through the link, so the link's target keeps its
  // content.
  EXPECT_FALSE(report(log, EVENTLOG_WARNING_TYPE, u"redirected?"));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  DeregisterEventSource(log);
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "kept\n");
}

}  // namespace
}  // namespace platform
