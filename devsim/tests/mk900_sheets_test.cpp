// The sheet feeder's tray and the streams a feeder SCAN delivers, through real
// handles: sheets taken one a SCAN (short sheets end with their valid count),
// the continuous stream with and without the next sheet's start, the two
// sides of a sheet interlaced or one after the other (an end of the front
// alone letting the rear come), and the multifeed sense that keeps the
// READ's data.
#include <gtest/gtest.h>

#include "devsim/mk900.h"
#include "devsim/testing/device_test_support.h"
#include "mk900_wire.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

constexpr uint32_t kB = 64;         // bytes a line: grey, 64 pixels
constexpr uint32_t kLines = 40;     // window lines a side
constexpr BYTE kGreyFeeder = 0xD0;  // feeder, green channel
constexpr BYTE kContinuous = 0x04;  // SetCapEx1
constexpr BYTE kTwoSided = 0x10;
constexpr Cdb kMediaCheck{0x08, 0, 0, 0, 1};

class Mk900Sheets : public platform::testing::RootTest {
 protected:
  void start(std::string_view unit) {
    std::optional<Mk900Options> o = mk900_unit_options(unit);
    ASSERT_TRUE(o);
    o->warm_up = std::chrono::milliseconds(0);
    o->page = PageKind::pattern;
    device_ = std::make_unique<Mk900>(std::move(*o));
  }
  // A grey feeder window of `lines` lines (both sides' for a two-sided one).
  static std::vector<BYTE> window(BYTE cap_ex1, uint32_t lines = kLines) {
    auto w = make_window(300, 2, 8, kGreyFeeder, kB, lines);
    w[8 + 57] = cap_ex1;
    return w;
  }
  Exchange read(uint32_t length) { return transact(*device_, read_cdb(0x00, length)); }
  bool paper() { return transact(*device_, kMediaCheck).data == hex("01"); }
  // The valid count of an end-of-page sense (80/04 or 80/15), or -1.
  static int64_t eop_count(const Exchange& x) {
    if (x.status != 2 || x.sense[12] != 0x80 || (x.sense[13] != 0x04 && x.sense[13] != 0x15)) return -1;
    return int64_t{x.sense[3]} << 24 | x.sense[4] << 16 | x.sense[5] << 8 | x.sense[6];
  }
  // The lines of one side of `sheet` as a one-sided page SCAN delivers them.
  std::vector<BYTE> sheet_side(uint32_t lines) {
    EXPECT_TRUE(start_page(*device_, window(0, lines)));
    auto x = read(lines * kB);
    EXPECT_EQ(x.status, 0);
    transact(*device_, kRelease);
    return x.data;
  }

  std::unique_ptr<Mk900> device_;
};

TEST_F(Mk900Sheets, EachFeederScanTakesASheetUntilTheTrayIsEmpty) {
  start("feeder");
  ASSERT_EQ(device_->control("paper 3 length 30"), "ok");  // 30 lines at 300 dpi, shorter than the window
  std::vector<std::vector<BYTE>> sheets;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(paper());
    ASSERT_TRUE(start_page(*device_, window(0)));
    auto x = read(kLines * kB);
    EXPECT_EQ(eop_count(x), 30 * kB);  // the short sheet ends with its valid count
    EXPECT_EQ(std::vector<BYTE>(x.data.begin() + 30 * kB, x.data.end()), std::vector<BYTE>(10 * kB));
    x.data.resize(30 * kB);
    sheets.push_back(x.data);
    transact(*device_, kRelease);
  }
  EXPECT_FALSE(paper());
  EXPECT_NE(sheets[0], sheets[1]);
  EXPECT_NE(sheets[1], sheets[2]);
  ASSERT_EQ(transact(*device_, kSetWindow, window(0)).status, 0);
  const auto scan = transact(*device_, kScan);
  EXPECT_EQ(scan.status, 2);
  EXPECT_EQ(scan.sense[12], 0x80);
  EXPECT_EQ(scan.sense[13], 0x03);  // no paper

  // "paper loaded" feeds one sheet per SCAN for ever; sheet 0 is the page.
  ASSERT_EQ(device_->control("paper loaded"), "ok");
  EXPECT_EQ(sheet_side(30), sheets[0]);
  EXPECT_TRUE(paper());
  EXPECT_EQ(device_->control("paper 2 length"), "error: paper <count> [length <1/300 in>]");
}

TEST_F(Mk900Sheets, ContinuousStreamRunsThroughTheSheetsWithOrWithoutTheNextStart) {
  // Sheets of 30 lines read in READs of 16 lines: each sheet ends inside a
  // READ (with 14 of its lines in it when the stream starts the next sheet
  // at a READ's start).
  for (const char* unit : {"feeder", "cont"}) {
    SCOPED_TRACE(unit);
    start(unit);
    ASSERT_TRUE(device_->load_sheets(1, 30));
    const auto first = sheet_side(30);
    ASSERT_TRUE(device_->load_sheets(3, 30));
    ASSERT_TRUE(start_page(*device_, window(kContinuous)));
    const bool carries = std::string_view(unit) == "cont";
    std::vector<std::vector<BYTE>> sheets(1);
    for (int reads = 0; sheets.size() <= 3 && reads < 20; ++reads) {
      auto x = read(16 * kB);
      const int64_t eop = eop_count(x);
      if (eop < 0) {
        ASSERT_EQ(x.status, 0);
        sheets.back().insert(sheets.back().end(), x.data.begin(), x.data.end());
        continue;
      }
      if (!carries) {
        EXPECT_EQ(eop, 14 * kB);
      }
      sheets.back().insert(sheets.back().end(), x.data.begin(), x.data.begin() + eop);
      EXPECT_EQ(paper(), sheets.size() < 3);
      sheets.emplace_back(x.data.begin() + eop, x.data.end());
      if (!carries || sheets.size() > 3) {
        EXPECT_EQ(sheets.back(), std::vector<BYTE>(16 * kB - eop)) << "zeros after";
        sheets.back().clear();
      }
    }
    ASSERT_EQ(sheets.size(), 4u);
    EXPECT_EQ(sheets[0], first);  // the first sheet is what a one-sided SCAN gives
    for (int k = 0; k < 3; ++k) EXPECT_EQ(sheets[k].size(), 30 * kB) << k;
    EXPECT_NE(sheets[0], sheets[1]);
    EXPECT_NE(sheets[1], sheets[2]);
    EXPECT_FALSE(paper());
    EXPECT_EQ(read(kB).sense[13], 0x03);  // past the last sheet: no paper
    transact(*device_, kRelease);
  }
}

TEST_F(Mk900Sheets, TwoSidedSheetsComeInterlacedOrOneSideAfterTheOther) {
  struct Case {
    const char* unit;
    uint32_t chunk;  // lines a chunk; 0: one side after the other
  } cases[] = {{"d2", 16}, {"d2-sequential", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    start(c.unit);
    ASSERT_TRUE(device_->load_sheets(1, 0));
    const auto front = sheet_side(kLines);
    ASSERT_TRUE(device_->load_sheets(1, 0));
    ASSERT_TRUE(start_page(*device_, window(kTwoSided, 2 * kLines)));
    const auto x = read(2 * kLines * kB);
    ASSERT_EQ(x.status, 0);
    // Sheet 0's rear is its front with the colours inverted.
    auto side_line = [&](uint32_t side, uint32_t j) {
      std::vector<BYTE> line(front.begin() + j * kB, front.begin() + (j + 1) * kB);
      if (side == 1) {
        for (BYTE& v : line) v = static_cast<BYTE>(~v);
      }
      return line;
    };
    for (uint32_t t = 0; t < 2 * kLines; ++t) {
      uint32_t side = t / kLines;
      uint32_t j = t % kLines;
      if (c.chunk != 0) {
        // 40 lines: pairs of 16-line chunks, then a last pair of 8 and 8.
        const uint32_t first = t / (2 * c.chunk) * c.chunk;
        const uint32_t chunk = std::min(c.chunk, kLines - first);
        side = (t - 2 * first) / chunk;
        j = first + (t - 2 * first) % chunk;
      }
      ASSERT_EQ(std::vector<BYTE>(x.data.begin() + t * kB, x.data.begin() + (t + 1) * kB), side_line(side, j)) << t;
    }
    transact(*device_, kRelease);
  }
}

TEST_F(Mk900Sheets, AnEndOfTheFrontAloneLetsTheRearThatFollowsItCome) {
  start("d2-sequential");
  ASSERT_TRUE(device_->load_sheets(1, 0));
  const auto front = sheet_side(kLines);
  std::string error;
  auto fault = parse_fault("eop-zero at 28:00 nth 2 side", error);
  ASSERT_TRUE(fault) << error;
  EXPECT_EQ(describe_fault(*fault), "eop-zero at 28:00 nth 2 side");
  device_->add_fault(*fault);
  ASSERT_TRUE(device_->load_sheets(1, 0));
  ASSERT_TRUE(start_page(*device_, window(kTwoSided, 2 * kLines)));
  const auto head = read(16 * kB);
  ASSERT_EQ(head.status, 0);
  EXPECT_EQ(head.data, std::vector<BYTE>(front.begin(), front.begin() + 16 * kB));
  EXPECT_EQ(eop_count(read(16 * kB)), 0);
  // The next READ starts the rear (sheet 0's front with the colours inverted).
  const auto rear = read(kLines * kB);
  ASSERT_EQ(rear.status, 0);
  std::vector<BYTE> inverted = front;
  for (BYTE& v : inverted) v = static_cast<BYTE>(~v);
  EXPECT_EQ(rear.data, inverted);
  transact(*device_, kRelease);
}

TEST_F(Mk900Sheets, MultifeedSenseWithDataKeepsTheBytes) {
  // A sheet of 36 lines read in READs of 16 lines: the third ends it.
  start("feeder");
  ASSERT_TRUE(device_->load_sheets(1, 36));
  const auto sheet = sheet_side(36);
  struct Case {
    const char* text;
    const char* described;
    int read;  // which READ carries the sense
  } cases[] = {
      {"sense 0 80 05 at 28:00 nth 2 data", "sense 00 80 05 at 28:00 nth 2 data", 1},  // mid-sheet
      {"sense 0 80 15 at 28:00 nth 3 data", "sense 00 80 15 at 28:00 nth 3 data", 2},  // with the sheet's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto fault = parse_fault(c.text, error);
    ASSERT_TRUE(fault) << error;
    EXPECT_EQ(describe_fault(*fault), c.described);
    device_->add_fault(*fault);
    ASSERT_TRUE(device_->load_sheets(1, 36));
    ASSERT_TRUE(start_page(*device_, window(0)));
    std::vector<BYTE> got;
    for (int k = 0; k < 3; ++k) {
      const auto x = read(16 * kB);
      EXPECT_EQ(x.status, k == c.read || k == 2 ? 2 : 0) << k;
      if (k == c.read) {
        EXPECT_EQ(x.sense[13], fault->ascq);
      }
      if (k == 2) {
        EXPECT_EQ(eop_count(x), 4 * kB);  // the sheet's end keeps its valid count
      }
      got.insert(got.end(), x.data.begin(), x.data.begin() + (k == 2 ? 4 * kB : 16 * kB));
    }
    EXPECT_EQ(got, sheet);
    transact(*device_, kRelease);
  }
}

TEST_F(Mk900Sheets, ProgramRunsTheNewUnitsAndTakesTheTrayCommand) {
  RunningEmulator cont("CONT1", {"--profile", "cont"});
  ASSERT_TRUE(cont.started());
  EXPECT_EQ(cont.path(), *platform::build_usb_interface_path(0x1E5A, 0x2A05, "cont1"));
  EXPECT_EQ(cont.ctl("paper 2 length 100").exit_code, 0);
  EXPECT_NE(cont.ctl("status").output.find("paper loaded"), std::string::npos);
  for (const char* profile : {"d2-sequential", "cont-duplex", "prnu-feeder"}) {
    RunningEmulator unit("UNIT1", {"--profile", profile});
    EXPECT_TRUE(unit.started()) << profile;
  }
}

}  // namespace
}  // namespace devsim::testing
