// Duplex sheets of the family-1 feeder units, whose device sends both sides
// of a sheet in one stream of line chunks that alternate front and rear
// (one line at a time on "brantel", 16 on "cont"): through the page reader
// (a SCAN a sheet) and the continuous reader (one SCAN for the job), with
// the pages in memory and spooled to files, each front page is its sheet's
// front and each rear page its sheet's rear; at debug level 9 each page's
// dump holds what the reads handed out for it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmddriver/debug_log.h"

#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"

namespace duplex_sheets {
namespace {

using cmddriver::testing::pattern_sheet;
using cmddriver::testing::ScanParamBuilder;

constexpr WORD kPixels = 256;  // colour: 768 bytes a line
constexpr DWORD kBpl = kPixels * 3;
constexpr WORD kWindowLines = 450;
// Not a whole number of 16-line chunks: each sheet's stream ends in a short
// pair of chunks, and the continuous READ that ends a sheet of "cont" also
// holds the start of the next sheet's stream, which is no whole pair.
constexpr WORD kSheetLines = 390;
constexpr DWORD kSheets = 2;

class DuplexSheetsTest : public cmddriver::testing::ScannerTest {
 protected:
  void start_unit(const char* unit) {
    std::optional<devsim::Mk900Options> options = devsim::mk900_unit_options(unit);
    ASSERT_TRUE(options) << unit;
    options->page = devsim::PageKind::pattern;
    ASSERT_NO_FATAL_FAILURE(start_selected(std::move(*options)));
    ASSERT_TRUE(model().load_sheets(kSheets, kSheetLines));
  }
  // Reads the current page whole and stops it.
  static std::vector<BYTE> page() {
    const cmddriver::testing::PageRead read = cmddriver::testing::read_page(100000);
    EXPECT_TRUE(read.last_result) << read.error;
    EXPECT_TRUE(StopScan());
    return read.image;
  }
  void TearDown() override {
    cmddriver::SetTotalMemoryOverride(0);
    ScannerTest::TearDown();
  }
  // Opens a duplex colour job over the sheets, with `ext` as ExtScanParam.
  static void start_job(WORD ext) {
    ASSERT_TRUE(StartScanJob());
    ScanParam p = ScanParamBuilder()
                      .mode(kScanModeColor)
                      .area(kPixels, kWindowLines, 300)
                      .method(kScanMethodFeederDuplex)
                      .build();
    p.ExtScanParam = ext;
    p.byTotalPages = 2 * kSheets;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  }
  // Reads the front and the rear page of each sheet in a duplex job of
  // `unit`, and expects the job's READs to be `read_length` long and its
  // pages `spooled` or kept in memory.
  void read_sheets(const char* unit, bool continuous, DWORD read_length, bool spooled) {
    const size_t spools = cmddriver::testing::count_in(log_text(), "USE DISK");
    ASSERT_NO_FATAL_FAILURE(start_unit(unit));
    ASSERT_NO_FATAL_FAILURE(start_job(continuous ? kExtScanValid | kExtScanContinuous : 0));
    for (DWORD k = 0; k < kSheets; ++k) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(StartScan()) << gErrorCode;
      EXPECT_TRUE(page() == pattern_sheet(k, kPixels, kSheetLines, false));
      ASSERT_TRUE(StartScan()) << gErrorCode;
      EXPECT_TRUE(page() == pattern_sheet(k, kPixels, kSheetLines, true));
    }
    EXPECT_TRUE(cmddriver::testing::bounded(EndScanJob));
    EXPECT_EQ(first_read_length(), read_length);
    EXPECT_EQ(cmddriver::testing::count_in(log_text(), "USE DISK") > spools, spooled);
    TerminateDriver();
    unit_.reset();
  }
  // The length of the job's first image READ.
  DWORD first_read_length() {
    const auto log = commands();
    const auto read = std::find_if(log.begin(), log.end(),
                                   [](const auto& r) { return cmddriver::testing::is_command(r, SCSI_READ10, 0); });
    return read == log.end() ? 0 : cmddriver::testing::data_length(*read);
  }
};

TEST_F(DuplexSheetsTest, EachSideOfEachSheetIsItsOwnPage) {
  struct Case {
    const char* unit;
    bool continuous;
    DWORD read_length;  // the stream's READs: whole pairs of chunks
  } cases[] = {
      {"cont", false, kBpl * 320},     // of the 340 lines of a 256 KiB READ, 10 pairs of 16-line chunks
      {"cont", true, kBpl * 16 * 2},   // one pair of chunks
      {"brantel", false, kBpl * 340},  // lines alternate
      {"brantel", true, kBpl * 2},
  };
  for (const Case& c : cases) {
    for (const bool spooled : {false, true}) {
      SCOPED_TRACE(std::string(c.unit) + (c.continuous ? " continuous" : " a SCAN a sheet") +
                   (spooled ? ", spooled" : ""));
      // So little memory for the pages that the job spools them to files.
      cmddriver::SetTotalMemoryOverride(spooled ? 4096 : 0);
      ASSERT_NO_FATAL_FAILURE(read_sheets(c.unit, c.continuous, c.read_length, spooled));
    }
  }
}

TEST_F(DuplexSheetsTest, LevelNineDumpsHoldWhatTheReadsHandedOut) {
  // Each page's bytes go to "ImageToAP<page>.raw"; a read of both sides
  // hands the rear buffer's bytes to the rear page's file.
  set_debug_level(9);
  for (const bool both_sides : {false, true}) {
    SCOPED_TRACE(both_sides ? "both sides per read" : "a page per side");
    ASSERT_NO_FATAL_FAILURE(start_unit("cont"));
    ASSERT_NO_FATAL_FAILURE(start_job(both_sides ? kExtScanValid | kExtScanBothSides : 0));
    std::vector<std::vector<BYTE>> handed(2 * kSheets);
    for (DWORD k = 0; k < kSheets; ++k) {
      ASSERT_TRUE(StartScan()) << gErrorCode;
      if (!both_sides) {
        handed[2 * k] = page();
        ASSERT_TRUE(StartScan()) << gErrorCode;
        handed[2 * k + 1] = page();
        continue;
      }
      std::vector<BYTE> front(100000), rear(100000);
      for (int reads = 0; reads < 100; ++reads) {
        ReadScanEx2Param r{};
        r.dwSize = sizeof(r);
        r.pBuffer = front.data();
        r.pRearBuffer = rear.data();
        r.dwRequest = static_cast<DWORD>(front.size());
        ASSERT_TRUE(ReadScanEx2(&r)) << gErrorCode;
        handed[2 * k].insert(handed[2 * k].end(), front.begin(), front.begin() + r.dwEffective);
        handed[2 * k + 1].insert(handed[2 * k + 1].end(), rear.begin(), rear.begin() + r.dwEffective);
        if (r.byStatus & 0x02) break;
      }
      EXPECT_TRUE(StopScan());
    }
    EXPECT_TRUE(cmddriver::testing::bounded(EndScanJob));
    for (DWORD n = 0; n < 2 * kSheets; ++n) {
      SCOPED_TRACE(n);
      EXPECT_TRUE(handed[n] == pattern_sheet(n / 2, kPixels, kSheetLines, n % 2 != 0));
      const std::filesystem::path dump =
          std::filesystem::path(g_pDebugLog->folder()) / ("ImageToAP" + std::to_string(n) + ".raw");
      std::ifstream in(dump, std::ios::binary);
      ASSERT_TRUE(in) << dump;
      EXPECT_TRUE(std::vector<BYTE>(std::istreambuf_iterator<char>(in), {}) == handed[n]);
    }
    TerminateDriver();
    unit_.reset();
  }
}

}  // namespace
}  // namespace duplex_sheets
