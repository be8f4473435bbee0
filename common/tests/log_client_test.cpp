/*
 * Tests the log client base: how it binds to the published log object and its feature names and
 * flag words, the level and feature each formatted line carries, and the numbered data files it
 * writes into a shared diagnostics folder. Clients derive virtually from CLogClientSet, so the
 * most derived class's constructor supplies the name that every layer uses. After binding, flags
 * are read from the words registered under the feature name and under the name plus ".Data". Data
 * file names hold a shared prefix, a four-digit running number, the feature name and the given
 * name, and for some entry classes a closing line reports the file.
 */
#include "common/log_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/utilities.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"
#include "recording_log.h"

namespace {
namespace fs = std::filesystem;

class RootClient : public virtual CLogClientSet {
 public:
  RootClient() : CLogClientSet(u"MSXML6Root") {}
  // Logs a warning at level 2 under whatever name the most derived class gave.
  void LogFromRootLayer() { _LogFmtWarn(u"from the root layer"); }
};

class ConcreteClient : public RootClient {
 public:
  // With virtual inheritance the most derived class constructs CLogClientSet, so RootClient's own
  // initializer is skipped and this name is used.
  ConcreteClient() : CLogClientSet(u"MSXML6StoreSTL") {}
};

// Reads raw bytes so the CR LF written into data files is compared exactly.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// EXPECT_TRUE is non-fatal, so a failed lookup is reported but the test goes on.
fs::path data_folder() {
  std::u16string folder;
  EXPECT_TRUE(GetCommonAppDataDir(u"Halvorn", u"Diagnostics\\LOGDATA", folder, true, false));
  return platform::to_utf8(folder);
}

// Directory iteration order is unspecified; sorting by name puts files in running-number order
// because they share one prefix.
std::vector<fs::path> data_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(data_folder())) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class LogClientTest : public platform::testing::RootTest {
 protected:
  void SetUp() override { folder_ = data_folder(); }
  RecordingLog log_;
  fs::path folder_;
};

// With no published log object every accessor gives zero, null or empty, and logging and data file
// calls are dropped without creating a file.
TEST_F(LogClientTest, UnboundBeforeAnyLogObject) {
  RootClient client;
  EXPECT_EQ(client._getFeatureFlag(), 0u);
  EXPECT_EQ(client._getDataFlag(), 0u);
  EXPECT_EQ(client.GetLogObject(), nullptr);
  EXPECT_TRUE(client.GetFeatureName().empty());
  EXPECT_TRUE(client.GetDataFeatureName().empty());
  client._LogFmtError(u"dropped");  // no log object: nothing delivered, no crash
  client._LogDataFileXML(u"Response", u"<a/>", LogEntryInfo);
  EXPECT_TRUE(data_files().empty());
}

TEST_F(LogClientTest, BindsNamesAndSeparateFlagWords) {
  // Flag words are registered by name before the client binds; the data word is the one under the
  // name plus ".Data".
  RegisterFeatureFlag(u"MSXML6Root")->store(7);
  RegisterFeatureFlag(u"MSXML6Root.Data")->store(4);
  PublishedLog published(&log_);
  RootClient client;
  ASSERT_NE(client.GetLogObject(), nullptr);  // callers test the log object first, which binds
  EXPECT_EQ(client._getFeatureFlag(), 7u);
  EXPECT_EQ(client._getDataFlag(), 4u);
  EXPECT_EQ(client.GetFeatureName(), u"MSXML6Root");
  EXPECT_EQ(client.GetDataFeatureName(), u"MSXML6Root.Data");
  // The client holds the registry's own words rather than copies, and its two words are distinct.
  EXPECT_EQ(client.FeatureFlagAddress(), RegisterFeatureFlag(u"MSXML6Root"));
  EXPECT_EQ(client.DataFlagAddress(), RegisterFeatureFlag(u"MSXML6Root.Data"));
  EXPECT_NE(client.FeatureFlagAddress(), client.DataFlagAddress());
}

TEST_F(LogClientTest, FormattedLinesCarryLevelAndName) {
  PublishedLog published(&log_);
  ConcreteClient client;
  // Error is level 1, data info is level 4 under the ".Data" name, and the warning at the next
  // line is level 2.
  client._LogFmtError(u"%s failed, hr=%x", u"Load", 0x80004005u);
  client._LogDataFmtInfo(u"%d", 42);
  client.LogFromRootLayer();  // every layer logs under the concrete class's name
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, 1u);
  EXPECT_EQ(lines[0].feature, u"MSXML6StoreSTL");
  EXPECT_EQ(lines[0].message, u"Load failed, hr=80004005");
  EXPECT_EQ(lines[1].level, 4u);
  EXPECT_EQ(lines[1].feature, u"MSXML6StoreSTL.Data");
  EXPECT_EQ(lines[2].level, 2u);
  EXPECT_EQ(lines[2].feature, u"MSXML6StoreSTL");
  EXPECT_EQ(log_.malformed(), 0);
}

TEST_F(LogClientTest, DataFilesNumberedInOrderWithCrLf) {
  PublishedLog published(&log_);
  RootClient client;
  ASSERT_NE(client.GetLogObject(), nullptr);  // callers test the log object first, which binds
  // Each file takes the next number from 0000, and the embedded LF in the second text is written
  // as CR LF.
  for (const char16_t* text : {u"<a/>", u"<b>\n</b>", u"<c/>"}) client._LogDataFileXML(u"Response", text, LogEntryInfo);
  const auto files = data_files();
  ASSERT_EQ(files.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string name = files[i].filename().string();
    // Only the running number and names are checked; the prefix before them is not.
    EXPECT_NE(name.find("-000" + std::to_string(i) + "-MSXML6Root-Response.xml"), std::string::npos) << name;
  }
  EXPECT_EQ(read_file(files[1]), "<b>\r\n</b>");
  const auto messages = log_.messages();
  ASSERT_EQ(messages.size(), 3u);
  // Each file here is reported by a LARGE FILE line naming its full path.
  EXPECT_EQ(messages[2], u"LARGE FILE " + platform::to_utf16(files[2].string()));
}

TEST_F(LogClientTest, ClosingLineOnlyForLevelClassesAndNullString) {
  RegisterFeatureFlag(u"MSXML6Root")->store(4);
  PublishedLog published(&log_);
  RootClient client;
  ASSERT_NE(client.GetLogObject(), nullptr);  // callers test the log object first, which binds
  struct Case {
    LogEntryClass entry_class;
    const char16_t* text;
    size_t files;
    std::vector<std::u16string> lines;
  };
  // Error and Warning with empty text write no file but log <NULLSTRING> and a bare LARGE FILE
  // line. Classes 3 and 0 with text each write a file, raising the count to 1 and then 2, and log
  // nothing.
  const Case cases[] = {
      {LogEntryError, u"", 0, {u"<NULLSTRING>", u"LARGE FILE "}},
      {LogEntryWarning, u"", 0, {u"<NULLSTRING>", u"LARGE FILE "}},
      {static_cast<LogEntryClass>(3), u"x", 1, {}},
      {static_cast<LogEntryClass>(0), u"x", 2, {}},
  };
  for (const auto& c : cases) {
    // Counts lines before each call so that only this call's lines are compared; files pile up
    // across cases.
    const size_t before = log_.lines().size();
    client._LogDataFile(u"Dump", c.text, c.entry_class);
    const auto lines = log_.lines();
    std::vector<std::u16string> added;
    for (size_t i = before; i < lines.size(); ++i) added.push_back(lines[i].message);
    EXPECT_EQ(added, c.lines) << static_cast<int>(c.entry_class);
    EXPECT_EQ(data_files().size(), c.files);
  }
}

// A name planted in the shared folder (a link to a file the process may
// write) is never followed: the file is skipped and the target untouched.
TEST_F(LogClientTest, PlantedLinkIsNotFollowed) {
  PublishedLog published(&log_);
  RootClient client;
  ASSERT_NE(client.GetLogObject(), nullptr);  // callers test the log object first, which binds
  client._LogDataFileXML(u"First", u"<a/>", LogEntryClass{0});
  const auto first = data_files().at(0).filename().string();
  // Everything before the first running number is the shared prefix, so the planted name is
  // exactly what the second file would be called.
  const std::string prefix = first.substr(0, first.find("-0000-"));
  const fs::path target = root_.path() / "victim.txt";
  std::ofstream(target) << "keep";
  const fs::path planted = folder_ / (prefix + "-0001-MSXML6Root-Second.xml");
  fs::create_symlink(target, planted);

  // The Second file is not written through the link, yet the counter still advances, so Third
  // takes 0002.
  client._LogDataFileXML(u"Second", u"<overwrite/>", LogEntryClass{0});
  client._LogDataFileXML(u"Third", u"<c/>", LogEntryClass{0});
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_TRUE(fs::exists(folder_ / (prefix + "-0002-MSXML6Root-Third.xml")));
}

TEST_F(LogClientTest, OverlongNameWritesNoFile) {
  PublishedLog published(&log_);
  RootClient client;
  ASSERT_NE(client.GetLogObject(), nullptr);  // callers test the log object first, which binds
  // A 2100-character name makes no data file.
  const std::u16string name(2100, u'n');
  client._LogDataFileXML(name.c_str(), u"<a/>", LogEntryInfo);
  EXPECT_TRUE(data_files().empty());
  ASSERT_EQ(log_.lines().size(), 1u);  // the closing line is still written
}

TEST_F(LogClientTest, RebindingKeepsCounting) {
  PublishedLog published(&log_);
  RootClient client;
  ASSERT_NE(client.GetLogObject(), nullptr);  // callers test the log object first, which binds
  // Numbering continues across log objects: after switching to other, B takes 0001, and its
  // closing line reaches only other.
  client._LogDataFile(u"A", u"1", LogEntryClass{0});
  RecordingLog other;
  CLogInterfacePtr other_holder;
  other_holder.Reset(&other);
  client.SetLogObject2(&other_holder);
  ASSERT_EQ(client.GetLogObject(), &other);
  client._LogDataFile(u"B", u"2", LogEntryInfo);
  const auto files = data_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[1].filename().string().find("-0001-MSXML6Root-B.txt"), std::string::npos);
  // A with class 0 logs no line, and after rebinding nothing goes to log_.
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(other.lines().size(), 1u);
  other_holder.Reset(nullptr);
}

TEST_F(LogClientTest, ObjectKeepsFlagsButStopsLoggingWhenWithdrawn) {
  RegisterFeatureFlag(u"MSXML6Root")->store(4);
  RootClient client;
  {
    PublishedLog published(&log_);
    // Binding happens while log_ is published.
    EXPECT_NE(client.GetLogObject(), nullptr);
  }
  // After withdrawal the bound flag word keeps its value, but GetLogObject gives null and lines
  // are dropped.
  EXPECT_EQ(client._getFeatureFlag(), 4u);
  EXPECT_EQ(client.GetLogObject(), nullptr);
  client._LogFmtInfo(u"after");
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
