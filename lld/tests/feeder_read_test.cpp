// Reading through Read over the fake command driver, where the tests choose
// what the driver answers: the boundary codes of a sheet feeder (duplex
// sides, continuous feeding), an empty feeder, a page that ended without a
// line, the lamp's warm-up, and current settings that cannot describe a
// block.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lld/control_codes.h"
#include "lld/lld_error.h"
#include "lld_fixture.h"
#include "read_fixture.h"
#include "settings_fixture.h"

namespace {

using namespace lld;
using lldtest::Block;
using lldtest::ConfigureFakeDriver;
using lldtest::Value;

constexpr DWORD kNoDocuments = 7;
constexpr DWORD kEmptyImage = 68;
constexpr DWORD kEmptyImageEndOfJob = 69;

// The library's settings with its one source made a sheet feeder whose reads
// report their lines (length detection on); `duplex` adds a back side,
// `continuous` feeds sheets until the feeder is empty.
std::u16string FeederSettings(bool duplex, bool continuous) {
  std::u16string text = lldtest::LibrarySupportedSettings();
  auto replace_first = [&text](const std::u16string& from, const std::u16string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::u16string::npos) << platform::to_utf8(from);
    if (at != std::u16string::npos) text.replace(at, from.size(), to);
  };
  replace_first(u"ID=\"Flatbed\" Type=\"Flatbed\"", u"ID=\"ADF\" Type=\"ADF\"");
  replace_first(u"<OperatingModes>",
                u"<LengthDetection><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">On</Value></Enum>"
                u"</LengthDetection><OperatingModes>");
  if (duplex) {
    const size_t start = text.find(u"<Item Name=\"ImageSource\" ID=\"Front10\"");
    const size_t end = text.rfind(u"</List>", text.find(u"</ImageSources>", start));
    std::u16string back = text.substr(start, end - start);
    back.replace(back.find(u"ID=\"Front10\" Type=\"Front\""), 25, u"ID=\"Back10\" Type=\"Back\"");
    text.insert(end, back);
  }
  if (continuous) text = lldtest::Edited(text, {{u"//OperatingModes/Enum/Value", u"", u"Continuous"}});
  return text;
}

class FakeReadTest : public lldtest::LldTest {
 protected:
  // Opens and locks the scanner with `settings` as the library's own.
  void* OpenLocked(const std::u16string& settings) {
    settings_.emplace(settings);
    void* handle = Open();
    EXPECT_NE(handle, nullptr);
    if (handle) {
      EXPECT_TRUE(Lock(handle, 0).ok);
    }
    return handle;
  }
  DWORD State(void* handle) {
    DWORD state = 0;
    size_t size = sizeof(state);
    Call(handle, QRMHAL_CC_STATUS, nullptr, nullptr, nullptr, 0, reinterpret_cast<BYTE*>(&state), &size);
    return state;
  }
  static DWORD ErrorCode(const Block& block) {
    return static_cast<DWORD>(std::stoul(platform::to_utf8(Value(block.meta, u"/Result/ErrorCode"))));
  }

  std::vector<BYTE> buffer_ = std::vector<BYTE>(1 << 20);
  std::optional<lldtest::SupportedSettingsOverride> settings_;
};

TEST_F(FakeReadTest, FeederBoundariesBySideAndSheet) {
  struct Page {
    bool paper_after;  // what the feeder reports while the page is read
    DWORD boundary;
    const char16_t* side;
  };
  const struct {
    bool duplex, continuous;
    std::vector<Page> pages;
  } cases[] = {
      {false, false, {{true, LLD_BOUNDARY_JOB, u"Front"}}},
      {true, false, {{true, LLD_BOUNDARY_IMAGE, u"Front"}, {true, LLD_BOUNDARY_JOB, u"Back"}}},
      {false, true, {{true, LLD_BOUNDARY_PAGE, u"Front"}, {false, LLD_BOUNDARY_JOB, u"Front"}}},
      {true,
       true,
       {{true, LLD_BOUNDARY_IMAGE, u"Front"},
        {true, LLD_BOUNDARY_PAGE, u"Back"},
        {false, LLD_BOUNDARY_IMAGE, u"Front"},
        {false, LLD_BOUNDARY_JOB, u"Back"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "duplex " << c.duplex << ", continuous " << c.continuous);
    void* handle = OpenLocked(FeederSettings(c.duplex, c.continuous));
    ASSERT_NE(handle, nullptr);
    int sheet = 1;
    for (const Page& page : c.pages) {
      ConfigureFakeDriver({page.paper_after ? "adf=1" : "adf=0"});
      std::vector<BYTE> bytes;
      const std::vector<Block> blocks = lldtest::ReadPage(handle, bytes);
      ASSERT_TRUE(blocks.back().ok) << platform::to_utf8(blocks.back().meta);
      EXPECT_EQ(blocks.back().boundary, page.boundary);
      const std::u16string& meta = blocks.back().meta;
      EXPECT_EQ(Value(meta, u"/Result/Address/Side"), page.side);
      EXPECT_EQ(Value(meta, u"/Result/Address/ScanMode"), c.duplex ? u"Duplex" : u"Simplex");
      EXPECT_EQ(Value(meta, u"/Result/Address/DocumentSource"), u"ADF");
      EXPECT_EQ(lldtest::IntValue(meta, u"/Result/Address/Page"), sheet);
      if (page.boundary != LLD_BOUNDARY_IMAGE) ++sheet;
    }
    EXPECT_EQ(State(handle), kStateLocked);
    ConfigureFakeDriver({});
    Close(handle);
    settings_.reset();
  }
}

TEST_F(FakeReadTest, EmptyFeederFailsTheJobAndTheNextReadStartsAgain) {
  void* handle = OpenLocked(FeederSettings(false, false));
  ASSERT_NE(handle, nullptr);
  ConfigureFakeDriver({"adf=0"});
  const Block empty = lldtest::ReadBlock(handle, buffer_, buffer_.size(), 77);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(ErrorCode(empty), kNoDocuments);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.boundary, LLD_BOUNDARY_JOB);
  EXPECT_EQ(State(handle), kStateLocked);
  ConfigureFakeDriver({"adf=1"});
  EXPECT_TRUE(lldtest::ReadBlock(handle, buffer_, buffer_.size()).ok);
}

// A page that ends before its first line: 68 inside a job, 69 when it ended
// the job; nothing is delivered and the job goes on or ends as the boundary
// says.
TEST_F(FakeReadTest, PageWithoutLinesGivesTheEmptyImageCodes) {
  const struct {
    bool duplex;
    DWORD code, boundary, state;
  } cases[] = {
      {true, kEmptyImage, LLD_BOUNDARY_IMAGE, kStateReading},
      {false, kEmptyImageEndOfJob, LLD_BOUNDARY_JOB, kStateLocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    void* handle = OpenLocked(FeederSettings(c.duplex, false));
    ASSERT_NE(handle, nullptr);
    ConfigureFakeDriver({"empty=1"});
    const Block block = lldtest::ReadBlock(handle, buffer_, buffer_.size());
    EXPECT_FALSE(block.ok);
    EXPECT_EQ(ErrorCode(block), c.code);
    EXPECT_EQ(block.size, 0u);
    EXPECT_EQ(block.boundary, c.boundary);
    EXPECT_EQ(State(handle), c.state);
    ConfigureFakeDriver({});
    Close(handle);
    settings_.reset();
  }
}

TEST_F(FakeReadTest, LampWarmingUpFailsTheJobInItsOwnState) {
  void* handle = OpenLocked(lldtest::LibrarySupportedSettings());
  ASSERT_NE(handle, nullptr);
  ConfigureFakeDriver({"fail=ReadScan", "status=2009"});
  const Block warming = lldtest::ReadBlock(handle, buffer_, buffer_.size(), 77);
  EXPECT_FALSE(warming.ok);
  EXPECT_EQ(ErrorCode(warming), LLD_E_LAMP_WARMUP);
  EXPECT_EQ(warming.boundary, LLD_BOUNDARY_JOB);
  EXPECT_EQ(State(handle), kStateLampWarmup);
  ConfigureFakeDriver({});
  EXPECT_TRUE(lldtest::ReadBlock(handle, buffer_, buffer_.size()).ok);
}

// Current settings that the conversion takes but that cannot describe a
// block: the read fails with 32770 and ends the job.
TEST_F(FakeReadTest, MetadataTheCurrentSettingsCannotGiveFailsTheRead) {
  const std::u16string stream = u"//Item[@ID=\"Mono10\"]";
  const std::vector<lldtest::Edit> cases[] = {
      {{stream, u"BitDepth", u"-3"}},
      {{stream + u"//Alignments/Range/Value", u"", u"0"}},
      {{stream + u"//BitOrders", u"", nullptr}},
      {{stream + u"//Compressions/Enum/Value", u"IsCurrent", nullptr}},
  };
  for (const auto& edits : cases) {
    SCOPED_TRACE(platform::to_utf8(edits[0].path + u" " + edits[0].attribute));
    void* handle = OpenLocked(lldtest::Edited(lldtest::LibrarySupportedSettings(), edits));
    ASSERT_NE(handle, nullptr);
    const Block block = lldtest::ReadBlock(handle, buffer_, buffer_.size());
    EXPECT_FALSE(block.ok);
    EXPECT_EQ(ErrorCode(block), LLD_E_INTERNAL);
    EXPECT_EQ(block.size, 0u);
    EXPECT_EQ(block.boundary, LLD_BOUNDARY_JOB);
    EXPECT_EQ(State(handle), kStateLocked);
    Close(handle);
    settings_.reset();
  }
}

}  // namespace
