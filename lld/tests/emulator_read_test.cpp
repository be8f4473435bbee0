// Reading pages through Read against mk900-devsim through the real command
// driver: colour, grey and line art with the metadata of every block and the
// boundary codes, the image checked against the emulator's chart; the block
// size limits, a buffer below one line, a read before the lock, and the
// background raster kept for each job.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/xml_store.h"
#include "emulator_fixture.h"
#include "lld/control_codes.h"
#include "lld/lld_error.h"
#include "lld/qrm_base_lld.h"
#include "lld_fixture.h"
#include "read_fixture.h"
#include "settings_fixture.h"

namespace {

using namespace lld;
using lldtest::Block;
using lldtest::Edit;
using lldtest::IntValue;
using lldtest::ReadBlock;
using lldtest::ReadPage;
using lldtest::Value;

// The library's settings with `stream` chosen at 100 dpi.
std::u16string SettingsWithStream(const std::u16string& stream) {
  const std::u16string item = u"//Item[@ID=\"" + stream + u"\"]";
  return lldtest::Edited(lldtest::LibrarySupportedSettings(),
                         {{u"//Item[@ID=\"Mono10\"]", u"IsSet", nullptr},
                          {item, u"IsSet", u"true"},
                          {item + u"//Resolutions/Enum/Value[@IsCurrent=\"true\"]", u"", u"100"}});
}

class EmulatorReadTest : public lldtest::EmulatorLldTest {
 protected:
  // Opens and locks the scanner with `stream` chosen.
  void* OpenLocked(const std::u16string& stream) {
    settings_.emplace(SettingsWithStream(stream));
    void* handle = Open();
    EXPECT_NE(handle, nullptr);
    if (handle) {
      EXPECT_TRUE(Lock(handle, 0).ok);
    }
    return handle;
  }
  std::optional<lldtest::SupportedSettingsOverride> settings_;
};

struct StreamCase {
  const char16_t* stream;
  const char16_t* pixels;
  int bits;
  size_t limit;  // largest block of one read
};

class EmulatorReadStreams : public EmulatorReadTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(EmulatorReadStreams, PageWithMetadataBoundariesAndChart) {
  const StreamCase& c = GetParam();
  void* handle = OpenLocked(c.stream);
  ASSERT_NE(handle, nullptr);
  std::vector<BYTE> page;
  const std::vector<Block> blocks = ReadPage(handle, page);
  ASSERT_TRUE(blocks.back().ok) << platform::to_utf8(blocks.back().meta);

  // 8.5 by 11 inches at 100 dpi, the width aligned down to the scanner's
  // pixel bound.
  const DWORD pixels = 848;
  const DWORD bytes_per_line = pixels * static_cast<DWORD>(c.bits) / 8;
  const int lines = 1100;
  int offset = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const bool last = i + 1 == blocks.size();
    SCOPED_TRACE(i);
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.boundary, last ? LLD_BOUNDARY_JOB : LLD_BOUNDARY_DATA);
    EXPECT_LE(b.size, c.limit);
    EXPECT_EQ(b.size % bytes_per_line, 0u);
    const std::u16string& m = b.meta;
    EXPECT_EQ(IntValue(m, u"/Result/Address/Page"), 1);
    EXPECT_EQ(IntValue(m, u"/Result/Address/Image"), 1);
    EXPECT_EQ(Value(m, u"/Result/Address/Side"), u"Front");
    EXPECT_EQ(Value(m, u"/Result/Address/ScanMode"), u"Simplex");
    EXPECT_EQ(Value(m, u"/Result/Address/OverScan"), u"Off");
    EXPECT_EQ(Value(m, u"/Result/Address/DocumentSource"), u"Flatbed");
    EXPECT_EQ(Value(m, u"/Result/Address/ImageSource"), u"Front10");
    EXPECT_EQ(Value(m, u"/Result/Address/Stream"), c.stream);
    EXPECT_EQ(IntValue(m, u"/Result/Address/LineOffset"), offset);
    EXPECT_EQ(static_cast<size_t>(IntValue(m, u"/Result/Address/NumberOfLines")), b.size / bytes_per_line);
    EXPECT_EQ(IntValue(m, u"/Result/Address/ImageFromTheStream"), 1);
    EXPECT_EQ(Value(m, u"/Result/Format/Pixels"), c.pixels);
    EXPECT_EQ(Value(m, u"/Result/Format/Interleave"), u"Pixel");
    EXPECT_EQ(Value(m, u"/Result/Format/PixelGender"), c.bits == 1 ? u"WhiteIsZero" : u"BlackIsZero");
    EXPECT_EQ(static_cast<DWORD>(IntValue(m, u"/Result/Format/BytesPerLine")), bytes_per_line);
    EXPECT_EQ(IntValue(m, u"/Result/Format/BitsPerPixel"), c.bits);
    EXPECT_EQ(IntValue(m, u"/Result/ImageDimensions/Width"), static_cast<int>(pixels));
    EXPECT_EQ(IntValue(m, u"/Result/ImageDimensions/Left"), 0);
    EXPECT_EQ(IntValue(m, u"/Result/ImageDimensions/Length"), last ? lines : 0);
    EXPECT_EQ(IntValue(m, u"/Result/Resolutions/X"), 100);
    EXPECT_EQ(IntValue(m, u"/Result/EstimateLength"), lines);
    EXPECT_EQ(lldtest::CountNodes(m, u"/Result/PageWasBlank"), 0);
    offset += IntValue(m, u"/Result/Address/NumberOfLines");
  }
  ASSERT_EQ(page.size(), size_t{bytes_per_line} * lines);
  // Each block but the last is as large as the mode's limit lets it be.
  const size_t lines_per_block = c.limit / bytes_per_line;
  EXPECT_EQ(blocks.size(), (lines + lines_per_block - 1) / lines_per_block);

  // The chart's corner mark (a square of 120 by 120 at 150 from the corner,
  // in 1/600 inch) is black, the paper beside it white.
  auto dark = [&](DWORD x, DWORD y) {
    const size_t line = size_t{y} * bytes_per_line;
    // Line art is WhiteIsZero, grey and colour BlackIsZero.
    if (c.bits == 1) return ((page[line + x / 8] >> (7 - x % 8)) & 1) == 1;
    return page[line + x * static_cast<DWORD>(c.bits) / 8] < 64;
  };
  for (const DWORD x : {35u, pixels - 35u}) {
    for (const DWORD y : {35u, 1100u - 35u}) {
      EXPECT_TRUE(dark(x, y)) << x << "," << y;
      EXPECT_FALSE(dark(x - 14, y)) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, EmulatorReadStreams,
                         ::testing::Values(StreamCase{u"Color10", u"RGB", 24, 0x80000},
                                           StreamCase{u"Gray10", u"SingleChannel", 8, 0x20000},
                                           StreamCase{u"Mono10", u"SingleChannel", 1, 0x20000}),
                         [](const auto& info) { return platform::to_utf8(info.param.stream); });

// A buffer that cannot hold one line is refused without touching the job;
// a buffer of one line then reads the page a line at a time.
TEST_F(EmulatorReadTest, BufferBelowOneLineIsRefused) {
  void* handle = OpenLocked(u"Color10");
  ASSERT_NE(handle, nullptr);
  const size_t line = 848 * 3;
  std::vector<BYTE> buffer(line);
  const Block refused = ReadBlock(handle, buffer, line - 1, 77);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.boundary, 77u);
  EXPECT_EQ(refused.meta, lldtest::ResultOf(LLD_E_INVALID_PARAM, LLDErrorText(LLD_E_INVALID_PARAM)));
  const Block first = ReadBlock(handle, buffer, line);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.size, line);
  EXPECT_EQ(first.boundary, LLD_BOUNDARY_DATA);
  // In the middle of a page too, and the page goes on after it.
  EXPECT_FALSE(ReadBlock(handle, buffer, 100, 77).ok);
  const Block second = ReadBlock(handle, buffer, line);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(IntValue(second.meta, u"/Result/Address/LineOffset"), 1);
}

// A stream's metadata rendered again for a later job (kept from the first
// time in the process) is what the first job had, byte for byte.
TEST_F(EmulatorReadTest, MetadataOfAStreamReadAgainIsTheSame) {
  void* handle = OpenLocked(u"Color10");
  ASSERT_NE(handle, nullptr);
  platform::Bstr colour;
  ASSERT_TRUE(Call(handle, QRMHAL_CC_GET_CURRENT, nullptr, colour.out()).ok);
  std::vector<BYTE> page;
  const std::vector<Block> first = ReadPage(handle, page);
  ASSERT_TRUE(first.back().ok);
  platform::Bstr grey(
      u"<Scanner><DocumentSources><List><Item ID=\"Flatbed\" IsSet=\"true\"><ImageSources><List>"
      u"<Item ID=\"Front10\" IsSet=\"true\"><Streams><List><Item ID=\"Gray10\" IsSet=\"true\"/>"
      u"</List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>");
  ASSERT_TRUE(Call(handle, QRMHAL_CC_SET_CURRENT, grey.get()).ok);
  page.clear();
  const std::vector<Block> between = ReadPage(handle, page);
  ASSERT_TRUE(between.back().ok);
  EXPECT_EQ(Value(between.back().meta, u"/Result/Address/Stream"), u"Gray10");
  ASSERT_TRUE(Call(handle, QRMHAL_CC_SET_CURRENT, colour.get()).ok);
  page.clear();
  const std::vector<Block> again = ReadPage(handle, page);
  ASSERT_TRUE(again.back().ok);
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i].meta, first[i].meta) << i;
}

// A settings change between jobs shows in the next job's metadata.
TEST_F(EmulatorReadTest, MetadataFollowsASettingsChange) {
  void* handle = OpenLocked(u"Color10");
  ASSERT_NE(handle, nullptr);
  std::vector<BYTE> page;
  const std::vector<Block> colour = ReadPage(handle, page);
  ASSERT_TRUE(colour.back().ok);
  EXPECT_EQ(Value(colour.back().meta, u"/Result/Address/Stream"), u"Color10");
  platform::Bstr grey(
      u"<Scanner><DocumentSources><List><Item ID=\"Flatbed\" IsSet=\"true\"><ImageSources><List>"
      u"<Item ID=\"Front10\" IsSet=\"true\"><Streams><List><Item ID=\"Gray10\" IsSet=\"true\"><Frame>"
      u"<Top>0</Top><Left>1000</Left><Width>2000</Width><Length>2000</Length></Frame><Resolutions><Enum><Value "
      u"IsCurrent=\"true\">300</Value></Enum></Resolutions>"
      u"</Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>");
  const lldtest::Reply changed = Call(handle, QRMHAL_CC_SET_CURRENT, grey.get());
  ASSERT_TRUE(changed.ok) << platform::to_utf8(changed.result);
  page.clear();
  const std::vector<Block> blocks = ReadPage(handle, page);
  ASSERT_TRUE(blocks.back().ok) << platform::to_utf8(blocks.back().meta);
  for (const Block& b : {blocks.front(), blocks.back()}) {
    EXPECT_EQ(Value(b.meta, u"/Result/Address/Stream"), u"Gray10");
    EXPECT_EQ(IntValue(b.meta, u"/Result/Format/BitsPerPixel"), 8);
    EXPECT_EQ(IntValue(b.meta, u"/Result/Resolutions/X"), 300);
    // One inch from the flatbed's left edge at 300 dpi.
    EXPECT_EQ(IntValue(b.meta, u"/Result/ImageDimensions/Left"), 300);
  }
}

TEST_F(EmulatorReadTest, ReadBeforeTheLockIsRefused) {
  settings_.emplace(SettingsWithStream(u"Gray10"));
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  std::vector<BYTE> buffer(1 << 20);
  const Block refused = ReadBlock(handle, buffer, buffer.size(), 77);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.boundary, 77u);
  EXPECT_EQ(refused.size, buffer.size());
  EXPECT_EQ(refused.meta, lldtest::ResultOf(LLD_E_WRONG_SEQUENCE, LLDErrorText(LLD_E_WRONG_SEQUENCE)));
}

// A Read the scanner no longer answers holds the device: another call on the
// handle is refused as in use, but the cancel gets through to the driver,
// ends that Read as cancelled, and the next page is read whole.
TEST_F(EmulatorReadTest, CancelEndsAReadTheScannerNoLongerAnswers) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the READ
  void* handle = OpenLocked(u"Gray10");
  ASSERT_NE(handle, nullptr);
  // The page's first READ is never answered: the Read that started the scan
  // has no line to end with, so it is still running when the call below
  // comes. (Had a READ brought lines, the Read could end on them and the
  // call come between two Reads.)
  ASSERT_EQ(emulator_.ctl("fault stall at 28:00").exit_code, 0);
  auto stalled = std::async(std::launch::async, [&] {
    std::vector<BYTE> page;
    return ReadPage(handle, page, 64 << 10);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (emulator_.ctl("log").output.find("fault stall") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the READ never stalled";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  platform::Bstr current;
  const lldtest::Reply refused = Call(handle, QRMHAL_CC_GET_CURRENT, nullptr, current.out());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.result, lldtest::ResultOf(LLD_E_IN_USE, LLDErrorText(LLD_E_IN_USE)));
  const lldtest::Reply cancel = Call(handle, QRMHAL_CC_CANCEL_OPERATION);
  EXPECT_TRUE(cancel.ok) << platform::to_utf8(cancel.result);
  if (stalled.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the cancel did not end the Read";
    std::_Exit(1);
  }
  const std::vector<Block> blocks = stalled.get();
  EXPECT_FALSE(blocks.back().ok);
  EXPECT_EQ(Value(blocks.back().meta, u"/Result/ErrorCode"), u"31") << platform::to_utf8(blocks.back().meta);

  std::vector<BYTE> page;
  const std::vector<Block> next = ReadPage(handle, page);
  ASSERT_TRUE(next.back().ok) << platform::to_utf8(next.back().meta);
  EXPECT_EQ(next.back().boundary, LLD_BOUNDARY_JOB);
  EXPECT_EQ(page.size(), size_t{848} * 1100);
  ::unsetenv("MK900_IO_WATCHDOG_MS");
}

// Each job keeps a zero background raster of its background lines, which
// alternate between 10 and 20 from job to job, starting with 10 in a new
// process, described by the job's last metadata document. A read refused
// before a job starts does not count as one.
TEST_F(EmulatorReadTest, EachJobKeepsItsBackgroundRaster) {
  void* handle = OpenLocked(u"Gray10");
  ASSERT_NE(handle, nullptr);
  const size_t line = 848;
  std::vector<BYTE> small(line);
  ASSERT_FALSE(ReadBlock(handle, small, line - 1).ok);
  std::vector<size_t> background_lines;
  for (int job = 0; job < 3; ++job) {
    std::vector<BYTE> page;
    const std::vector<Block> blocks = ReadPage(handle, page);
    ASSERT_TRUE(blocks.back().ok);
    std::vector<BYTE> background(40 * line, 0xAA);
    size_t size = background.size();
    BSTR description = nullptr;
    ASSERT_TRUE(Call(handle, LLD_CC_GET_BACKGROUND, nullptr, &description, nullptr, 0, background.data(), &size).ok);
    platform::Bstr owned;
    owned.attach(description);
    EXPECT_EQ(owned.str(), blocks.back().meta);
    ASSERT_EQ(size % line, 0u);
    background_lines.push_back(size / line);
    background.resize(size);
    EXPECT_EQ(background, std::vector<BYTE>(size, 0));
  }
  EXPECT_EQ(background_lines, (std::vector<size_t>{10, 20, 10}));
}

}  // namespace
