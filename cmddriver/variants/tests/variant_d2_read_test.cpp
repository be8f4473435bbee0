// CD2's page readers against the family-5 feeder units: pages of simplex,
// interlaced-duplex and sequential-duplex jobs equal the sheets side for side
// (whole and short sheets), a continuous job reads every sheet from one SCAN,
// a cancel ends a page or a stream whose device stopped answering, the
// unit released with the feed cancelled, and a read of both sides hands out
// the longer side whole when the other ended early (also after a multifeed
// the job reads on through), and each side up to its error before the error
// ends the sheet, each multifeed and a later error reported once.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "cmddriver/io_object.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_peer.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

constexpr WORD kPixels = 64;
constexpr DWORD kBpl = kPixels * 3;
constexpr WORD kWindowLines = 64;  // four interlace chunks a side

// Sheet k's side in the job's window.
std::vector<BYTE> sheet_side(DWORD k, DWORD lines, bool rear) { return pattern_sheet(k, kPixels, lines, rear); }

// The sheet of the reads of both sides: the unit that sends the rear after
// the front does so in READs of 32 lines, 13 a side.
constexpr WORD kSheetPixels = 256;
constexpr WORD kSheetLines = 400;
constexpr DWORD kSheetBpl = kSheetPixels * 3;
constexpr DWORD kSheetSide = kSheetLines * kSheetBpl;

class DriverFamilyD2Pages : public VariantTest {
 protected:
  void start_d2(const char* unit) {
    ASSERT_NO_FATAL_FAILURE(start_unit(unit));
    ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
  }
  void next_unit() {
    TerminateDriver();
    unit_.reset();
  }
  static ScanParam job(BYTE method, WORD ext = 0) {
    ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(kPixels, kWindowLines, 300).method(method).build();
    p.ExtScanParam = ext;
    return p;
  }
  // Reads the current page whole and stops it.
  static std::vector<BYTE> page() {
    const PageRead read = read_page(10000);
    EXPECT_TRUE(read.last_result) << read.error;
    EXPECT_TRUE(StopScan());
    return read.image;
  }
  size_t count(BYTE opcode) {
    const auto log = commands();
    return std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.opcode() == opcode; });
  }
  int last_release() {
    const auto log = commands();
    const auto it =
        std::find_if(log.rbegin(), log.rend(), [](const auto& r) { return r.opcode() == SCSI_RELEASE_UNIT; });
    return it == log.rend() ? -1 : it->cdb[5];
  }
  // Starts a job that reads both sides of the sheet per read on `unit` (by
  // default the one that sends the rear after the front), `faults` added,
  // the pages spooled or in memory; `ext`: the job's extended bits besides
  // the valid bit.
  void start_both_sides(std::initializer_list<const char*> faults, bool spooled, WORD ext = kExtScanBothSides,
                        const char* unit = "d2-sequential") {
    SetTotalMemoryOverride(spooled ? 4096 : 0);
    ASSERT_NO_FATAL_FAILURE(start_d2(unit));
    ASSERT_TRUE(model().load_sheets(1, kSheetLines));
    for (const char* fault : faults) {
      std::string error;
      auto parsed = devsim::parse_fault(fault, error);
      ASSERT_TRUE(parsed) << error;
      model().add_fault(*parsed);
    }
    ASSERT_TRUE(StartScanJob());
    ScanParam p = ScanParamBuilder()
                      .mode(kScanModeColor)
                      .area(kSheetPixels, kSheetLines, 300)
                      .method(kScanMethodFeederDuplex)
                      .build();
    p.ExtScanParam = kExtScanValid | ext;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
  }
  // The sheet's two sides as reads of `size` bytes of both hand them out
  // (the caller's old bytes before each read are 0xA5), until a read ends
  // the sheet or says that nothing more comes; without `rear` the reads
  // take the front page alone.
  struct BothSides {
    std::vector<BYTE> side[2];
    std::vector<DWORD> failures;  // the error of each read that failed
    BYTE status = 0;              // the last read's
  };
  static BothSides read_both_sides(DWORD size, bool rear = true) {
    BothSides sheet;
    run_bounded([&] {
      std::vector<BYTE> buffers[2] = {std::vector<BYTE>(size), std::vector<BYTE>(size)};
      for (DWORD k = 0; k <= kSheetSide / size + 2; ++k) {
        for (std::vector<BYTE>& b : buffers) std::fill(b.begin(), b.end(), BYTE{0xA5});
        ReadScanEx2Param r{};
        r.dwSize = sizeof(r);
        r.pBuffer = buffers[0].data();
        r.pRearBuffer = rear ? buffers[1].data() : nullptr;
        r.dwRequest = size;
        if (!ReadScanEx2(&r)) sheet.failures.push_back(gErrorCode);
        for (int s = 0; s < (rear ? 2 : 1); ++s) {
          sheet.side[s].insert(sheet.side[s].end(), buffers[s].begin(), buffers[s].begin() + r.dwEffective);
        }
        sheet.status = r.byStatus;
        if ((r.byStatus & 0x02) != 0 || (r.byStatus & 0x01) == 0) return;
      }
    });
    return sheet;
  }
  // Side `rear` of the sheet as reads of both sides hand it out: its first
  // `lines` lines, then the line of zeros of a READ that ended the side
  // with a count of 0 when `zero_line`, then its pad colour up to `total`
  // bytes.
  static std::vector<BYTE> handed_out(bool rear, DWORD lines, bool zero_line, size_t total) {
    std::vector<BYTE> side = pattern_sheet(0, kSheetPixels, kSheetLines, rear);
    side.resize(size_t{lines} * kSheetBpl);
    if (zero_line) side.resize(side.size() + kSheetBpl, BYTE{0});
    const std::array<BYTE, 6> pad = ScannerPeer::padColor();
    for (size_t at = side.size(); at < total; ++at) side.push_back(pad[(rear ? 3 : 0) + at % 3]);
    return side;
  }
  // The number of bytes `got` starts with as `want` does.
  static size_t same_start(const std::vector<BYTE>& got, const std::vector<BYTE>& want) {
    return std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  }
};

TEST_F(DriverFamilyD2Pages, PagesEqualTheSheetsSideForSide) {
  struct Case {
    const char* unit;
    BYTE method;
    DWORD sheet_lines;  // 1/300 inch at 300 dpi
  } cases[] = {
      {"d2", kScanMethodFeederFront, kWindowLines},
      {"d2", kScanMethodFeederFront, 50},  // a short sheet ends with its valid count
      {"d2", kScanMethodFeederDuplex, kWindowLines},
      {"d2", kScanMethodFeederDuplex, 40},  // the short last pair: 8 lines of each side
      {"d2-sequential", kScanMethodFeederDuplex, kWindowLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " " + std::to_string(c.method) + " " + std::to_string(c.sheet_lines));
    ASSERT_NO_FATAL_FAILURE(start_d2(c.unit));
    ASSERT_TRUE(model().load_sheets(1, c.sheet_lines));
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(c.method);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(page() == sheet_side(0, c.sheet_lines, false));
    if (c.method == kScanMethodFeederDuplex) {
      ASSERT_TRUE(StartScan()) << gErrorCode;
      EXPECT_TRUE(page() == sheet_side(0, c.sheet_lines, true));
    }
    EXPECT_TRUE(bounded(EndScanJob));
    EXPECT_EQ(count(SCSI_SCAN), 1u);
    EXPECT_EQ(last_release(), 0);
    next_unit();
  }
}

TEST_F(DriverFamilyD2Pages, EndOfPageAndMultifeedDecideWhatThePageKeeps) {
  // Pages of one 64-line sheet read in READs of 32 lines.
  const std::vector<BYTE> sheet = sheet_side(0, kWindowLines, false);
  std::vector<BYTE> one_line_more(sheet.begin(), sheet.begin() + 32 * kBpl);
  one_line_more.resize(33 * kBpl);  // the zeros of the READ that ended the page
  struct Case {
    const char* name;
    const char* fault;
    WORD ext;
    BOOL first_read;             // result of the page's first read that reports
    std::vector<BYTE> expected;  // the page as read to its end (with a second read after a reported multifeed)
  } cases[] = {
      {"end of page with count 0", "eop-zero at 28:00 nth 2", 0, TRUE, one_line_more},
      {"multifeed", "sense 0 80 05 at 28:00 nth 1 data", 0, FALSE, {}},
      {"multifeed, continue reading", "sense 0 80 05 at 28:00 nth 1 data", kExtScanContinueOnMultifeed, FALSE, sheet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_d2("d2"));
    ASSERT_TRUE(model().load_sheets(1, kWindowLines));
    std::string error;
    auto fault = devsim::parse_fault(c.fault, error);
    ASSERT_TRUE(fault) << error;
    model().add_fault(*fault);
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(kScanMethodFeederFront, c.ext);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    PageRead read = read_page(100000);
    EXPECT_EQ(read.last_result, c.first_read);
    if (!c.expected.empty()) read_rest_after_report(read, 100000);
    if (c.expected.empty()) {
      EXPECT_EQ(ScannerPeer::headers()[0].dwError, kErrMultifeed);
      EXPECT_EQ(ScannerPeer::headers()[0].dwEffective[THREADID_DATAIN], 32u * kBpl);  // the multifeed block
    } else {
      EXPECT_TRUE(read.image == c.expected) << read.image.size();
    }
    StopScan();
    EXPECT_TRUE(bounded(EndScanJob));
    next_unit();
  }
}

TEST_F(DriverFamilyD2Pages, ReadingStopsByItsRules) {
  // A flatbed page ends the reading without a media check.
  ASSERT_NO_FATAL_FAILURE(start_d2("d2"));
  ASSERT_TRUE(StartScanJob());
  ScanParam flatbed = job(kScanMethodFlatbed);
  ASSERT_TRUE(SetScanParameter(&flatbed)) << gErrorCode;
  model().clear_log();
  ASSERT_TRUE(StartScan()) << gErrorCode;
  EXPECT_EQ(page().size(), size_t{kWindowLines} * kBpl);
  EXPECT_EQ(ScannerPeer::threadState(THREADID_DATAIN), THREADSTATE_EXIT);
  EXPECT_EQ(count(0x08), 0u);
  EXPECT_TRUE(bounded(EndScanJob));

  // Three pages asked for: the reading ends after the third with paper left.
  ASSERT_TRUE(model().load_sheets(5, kWindowLines));
  ASSERT_TRUE(StartScanJob());
  ScanParam three = job(kScanMethodFeederFront);
  three.byTotalPages = 3;
  ASSERT_TRUE(SetScanParameter(&three)) << gErrorCode;
  model().clear_log();
  for (DWORD k = 0; k < 3; ++k) {
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(page() == sheet_side(k, kWindowLines, false)) << k;
  }
  EXPECT_EQ(count(SCSI_SCAN), 3u);
  EXPECT_TRUE(bounded(EndScanJob));

  // The ring index wraps after its last entry: a simplex page at 63, a duplex
  // sheet at 62 (seen at the data-in side).
  struct Wrap {
    BYTE method;
    LONG index;
  } wraps[] = {{kScanMethodFeederFront, 63}, {kScanMethodFeederDuplex, 62}};
  for (const Wrap& w : wraps) {
    SCOPED_TRACE(w.index);
    ASSERT_TRUE(model().load_sheets(1, kWindowLines));
    expect_ring_wrap(job(w.method), w.index, kWindowLines * kBpl);
  }
}

TEST_F(DriverFamilyD2Pages, ContinuousJobReadsEverySheetFromOneScan) {
  ASSERT_NO_FATAL_FAILURE(start_d2("d2"));
  ASSERT_TRUE(model().load_sheets(3, 50));
  ASSERT_TRUE(StartScanJob());
  ScanParam p = job(kScanMethodFeederFront, kExtScanValid | kExtScanContinuous);
  p.byTotalPages = 10;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  for (DWORD k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(page() == sheet_side(k, 50, false));
  }
  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(count(SCSI_SCAN), 1u);
  EXPECT_EQ(count(SCSI_RELEASE_UNIT), 1u);
  EXPECT_EQ(last_release(), 0);
}

TEST_F(DriverFamilyD2Pages, CancelEndsAPageWhoseDeviceStoppedAnswering) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the READ
  for (const bool continuous : {false, true}) {
    SCOPED_TRACE(continuous);
    ASSERT_NO_FATAL_FAILURE(start_d2("d2"));
    ASSERT_TRUE(model().load_sheets(2, kWindowLines));
    const devsim::Fault stall =
        cmddriver::testing::image_read_stall(continuous ? 1 : 2);  // a stream's READ carries a whole sheet
    model().add_fault(stall);
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(kScanMethodFeederFront, continuous ? kExtScanValid | kExtScanContinuous : 0);
    p.byTotalPages = 2;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    ASSERT_TRUE(await_fault());
    EXPECT_TRUE(bounded(DoCancel));
    bounded(StopScan);
    EXPECT_TRUE(bounded(EndScanJob));
    EXPECT_EQ(last_release(), 1);  // the feed is cancelled

    // The unit scans a new job (from a tray filled anew: a cancelled stream
    // may have fed the next sheet already).
    ASSERT_TRUE(model().load_sheets(1, kWindowLines));
    ASSERT_TRUE(StartScanJob());
    ScanParam again = job(kScanMethodFeederFront);
    ASSERT_TRUE(SetScanParameter(&again)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(page() == sheet_side(0, kWindowLines, false));
    EXPECT_TRUE(bounded(EndScanJob));
    next_unit();
  }
  ::unsetenv("MK900_IO_WATCHDOG_MS");
}

// A read of both sides of a sheet one of whose sides the unit ended early
// (a READ that ends the page with a count of 0, which adds one line of
// zeros): the reads hand out the other side whole and the short side's
// lines up to the same count, the rest of it in its pad colour, never the
// caller's old bytes; the sheet ends once both sides have, with reads of
// any size, in memory and spooled. In a job that reads on after a
// multifeed, a side that ends after its multifeed ends so too, the
// multifeed reported once.
TEST_F(DriverFamilyD2Pages, ABothSidesReadHandsOutTheLongerSideWhole) {
  constexpr WORD kReadOn = kExtScanBothSides | kExtScanContinueOnMultifeed;
  struct End {
    bool rear;    // the side that ends early
    DWORD lines;  // its lines, the line of zeros among them
    std::initializer_list<const char*> faults;
    WORD ext = kExtScanBothSides;
    std::vector<DWORD> failures = {};
  } ends[] = {
      {true, 33, {"eop-zero at 28:00 nth 15"}},  // the rear's second READ
      {true, 193, {"eop-zero at 28:00 nth 20"}},
      {false, 33, {"eop-zero at 28:00 nth 2 side"}},  // the rear still comes
      {false, 193, {"eop-zero at 28:00 nth 7 side"}},
      // The multifeed in the side's second READ, its end in its fifth (a
      // fault's count leaves out the READ an earlier fault took).
      {true, 129, {"sense 0 80 05 at 28:00 nth 15 data", "eop-zero at 28:00 nth 17"}, kReadOn, {kErrMultifeed}},
      {false, 129, {"sense 0 80 05 at 28:00 nth 2 data", "eop-zero at 28:00 nth 4 side"}, kReadOn, {kErrMultifeed}},
  };
  struct Reads {
    DWORD size;
    bool spooled;
  } reads[] = {{777, false}, {5000, false}, {777, true}, {5000, true}, {1000000, true}};
  for (const End& e : ends) {
    std::string faults;
    for (const char* fault : e.faults) faults += std::string(fault) + ", ";
    for (const Reads& r : reads) {
      SCOPED_TRACE(faults + (e.ext & kExtScanContinueOnMultifeed ? "reading on, " : "") + "reads of " +
                   std::to_string(r.size) + (r.spooled ? ", spooled" : ", in memory"));
      ASSERT_NO_FATAL_FAILURE(start_both_sides(e.faults, r.spooled, e.ext));
      const BothSides sheet = read_both_sides(r.size);
      EXPECT_EQ(sheet.failures, e.failures);
      EXPECT_EQ(int{sheet.status}, 0x83);
      for (const bool rear : {false, true}) {
        const std::vector<BYTE> want = rear == e.rear ? handed_out(rear, e.lines - 1, true, kSheetSide)
                                                      : handed_out(rear, kSheetLines, false, kSheetSide);
        const std::vector<BYTE>& got = sheet.side[rear ? 1 : 0];
        EXPECT_TRUE(got == want) << (rear ? "rear: " : "front: ") << got.size() << " bytes, the first "
                                 << same_start(got, want) << " as they should be";
      }
      StopScan();
      EXPECT_TRUE(bounded(EndScanJob));
      next_unit();
    }
  }
  SetTotalMemoryOverride(0);
}

// The rear's error still ends the sheet as its end evaluation does, once
// the rear's lines up to it are out, the front's rest unread: a multifeed
// fails one read and the sheet ends after the rear's lines, another error
// fails the read that finds it and says that nothing more comes; in memory
// and spooled. While the job runs the status is the front page's code; the
// rear's shows once the sheet's stop has ended the job.
TEST_F(DriverFamilyD2Pages, ABothSidesReadEndsTheSheetAtTheRearsError) {
  struct Case {
    const char* fault;  // at the rear's second READ
    DWORD error;
    int status;        // the last read's
    DWORD rear_lines;  // the rear's lines up to its error (a multifeed's block among them)
  } cases[] = {
      {"sense 0 80 05 at 28:00 nth 15 data", kErrMultifeed, 0x83, 64},
      {"sense 4 60 00 at 28:00 nth 15", kErrLampFailure, 0x80, 32},
  };
  for (const Case& c : cases) {
    for (const bool spooled : {false, true}) {
      SCOPED_TRACE(std::string(c.fault) + (spooled ? ", spooled" : ", in memory"));
      ASSERT_NO_FATAL_FAILURE(start_both_sides({c.fault}, spooled));
      const BothSides sheet = read_both_sides(5000);
      EXPECT_EQ(sheet.failures, std::vector<DWORD>{c.error});
      EXPECT_EQ(int{sheet.status}, c.status);
      const std::vector<BYTE>& front = sheet.side[0];
      EXPECT_LT(front.size(), kSheetSide);
      EXPECT_EQ(same_start(front, pattern_sheet(0, kSheetPixels, kSheetLines, false)), front.size());
      EXPECT_TRUE(sheet.side[1] == handed_out(true, c.rear_lines, false, front.size()));
      DWORD code = 1;
      GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
      EXPECT_EQ(code, 0u);
      StopScan();
      GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
      EXPECT_EQ(code, c.error);
      EXPECT_TRUE(bounded(EndScanJob));
      next_unit();
    }
  }
  SetTotalMemoryOverride(0);
}

// Each side's bytes up to its error come out before the error ends the
// sheet, and the error is reported once: with the read that reaches the
// data before a multifeed, at the side's end for any other error; in memory
// and spooled, whether the device side is still reading the sheet or has
// ended its reading before the first read. A job that reads on after a
// multifeed reports it once all the same, also where a read refills its
// spool buffer after the one that found it.
TEST_F(DriverFamilyD2Pages, ABothSidesReadHandsOutEachSidesDataUpToItsError) {
  struct Side {
    DWORD lines;     // of the sheet's, handed out as they are
    bool zero_line;  // then the line of zeros of a READ that ended the side with a count of 0
  };
  struct Case {
    const char* name;
    std::initializer_list<const char*> faults;
    WORD ext;      // without both sides, the reads take the front page alone
    Side side[2];  // front, rear: the rest of what the reads hand out is the side's pad colour
    DWORD error;   // reported once
    int status;    // the last read's
  } cases[] = {
      {"a multifeed in the front's second READ",
       {"sense 0 80 05 at 28:00 nth 2 data"},
       kExtScanBothSides,
       {{64, false}, {0, false}},
       kErrMultifeed,
       0x83},
      {"a lamp error in the front's second READ",
       {"sense 4 60 00 at 28:00 nth 2"},
       kExtScanBothSides,
       {{32, false}, {0, false}},
       kErrLampFailure,
       0x80},
      {"the front ends early, the rear's ninth READ fails",
       {"eop-zero at 28:00 nth 2 side", "sense 4 60 00 at 28:00 nth 10"},
       kExtScanBothSides,
       {{32, true}, {256, false}},
       kErrLampFailure,
       0x80},
      {"reading on, a multifeed in the rear's second READ",
       {"sense 0 80 05 at 28:00 nth 15 data"},
       kExtScanBothSides | kExtScanContinueOnMultifeed,
       {{kSheetLines, false}, {kSheetLines, false}},
       kErrMultifeed,
       0x83},
      {"reading on, the front page alone, a multifeed in its second READ",
       {"sense 0 80 05 at 28:00 nth 2 data"},
       kExtScanContinueOnMultifeed,
       {{kSheetLines, false}, {0, false}},
       kErrMultifeed,
       0x83},
  };
  struct Reads {
    DWORD size;
    bool spooled;
    bool late;  // the first read comes once the device side has ended its reading
  } reads[] = {{777, false, false}, {5000, false, false},   {5000, false, true},  {777, true, false},
               {5000, true, false}, {1000000, true, false}, {1000000, true, true}};
  for (const Case& c : cases) {
    for (const Reads& r : reads) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(r.size) +
                   (r.spooled ? ", spooled" : ", in memory") + (r.late ? ", late" : ""));
      ASSERT_NO_FATAL_FAILURE(start_both_sides(c.faults, r.spooled, c.ext));
      if (r.late) {
        ASSERT_TRUE(await_reading_end());
      }
      const bool both = (c.ext & kExtScanBothSides) != 0;
      const BothSides sheet = read_both_sides(r.size, both);
      EXPECT_EQ(sheet.failures, std::vector<DWORD>{c.error});
      EXPECT_EQ(int{sheet.status}, c.status);
      DWORD total = 0;
      for (const Side& s : c.side) total = std::max(total, (s.lines + (s.zero_line ? 1 : 0)) * kSheetBpl);
      for (const bool rear : {false, true}) {
        if (rear && !both) continue;
        const Side& s = c.side[rear ? 1 : 0];
        const std::vector<BYTE> want = handed_out(rear, s.lines, s.zero_line, total);
        const std::vector<BYTE>& got = sheet.side[rear ? 1 : 0];
        EXPECT_TRUE(got == want) << (rear ? "rear: " : "front: ") << got.size() << " bytes of " << want.size()
                                 << ", the first " << same_start(got, want) << " as they should be";
      }
      StopScan();
      EXPECT_TRUE(bounded(EndScanJob));
      next_unit();
    }
  }
  SetTotalMemoryOverride(0);
}

// In a job that reads on after a multifeed, a later error of the page is
// reported as any page error is: once, with bit 0 clear and its code, the
// side's data before it handed out, after the multifeed's own report; the
// status keeps the error's code. On the unit that sends the rear after the
// front and on units that send both sides in one stream.
TEST_F(DriverFamilyD2Pages, AReadOnJobReportsAnErrorAfterTheMultifeed) {
  struct Reads {
    DWORD size;
    bool spooled;
  } reads[] = {{5000, false}, {1000000, false}, {777, true}, {5000, true}, {1000000, true}};
  // The multifeed, then a READ with data after it, then the lamp error (a
  // fault's count leaves out the READ an earlier fault took).
  struct Unit {
    const char* name;
    std::initializer_list<const char*> faults;
  } units[] = {
      {"d2-sequential", {"sense 0 80 05 at 28:00 nth 2 data", "sense 4 60 00 at 28:00 nth 4"}},  // READs 2 and 5
      {"d2", {"sense 0 80 05 at 28:00 nth 2 data", "sense 4 60 00 at 28:00 nth 4"}},
      {"cont", {"sense 0 80 05 at 28:00 nth 1 data", "sense 4 60 00 at 28:00 nth 2"}},  // READs of 256 KiB: 1 and 3
  };
  for (const Unit& u : units) {
    const bool sequential = std::string(u.name) == "d2-sequential";
    for (const Reads& r : reads) {
      SCOPED_TRACE(std::string(u.name) + ", reads of " + std::to_string(r.size) +
                   (r.spooled ? ", spooled" : ", in memory"));
      ASSERT_NO_FATAL_FAILURE(
          start_both_sides(u.faults, r.spooled, kExtScanBothSides | kExtScanContinueOnMultifeed, u.name));
      const BothSides sheet = read_both_sides(r.size);
      EXPECT_EQ(sheet.failures, (std::vector<DWORD>{kErrMultifeed, kErrLampFailure}));
      EXPECT_EQ(int{sheet.status}, 0x80);
      if (sequential) {
        const std::vector<BYTE> want = handed_out(false, 128, false, sheet.side[0].size());
        EXPECT_TRUE(sheet.side[0] == want)
            << sheet.side[0].size() << " bytes, the first " << same_start(sheet.side[0], want) << " as they should be";
        EXPECT_GE(sheet.side[0].size(), size_t{128} * kSheetBpl);
      }
      StopScan();
      DWORD code = 0;
      GetScannerStatusEx(nullptr, nullptr, nullptr, &code);
      EXPECT_EQ(code, kErrLampFailure);
      EXPECT_TRUE(bounded(EndScanJob));
      next_unit();
    }
  }
  SetTotalMemoryOverride(0);
}

// One report per multifeed: one READ's multifeed on a unit that sends both
// sides in one stream marks both pages of the sheet and is reported once;
// two multifeeds of the unit that sends the rear after the front, one a
// side, are reported twice, also where one read reaches both; in memory and
// spooled.
TEST_F(DriverFamilyD2Pages, AReadOfBothSidesReportsEachMultifeedOnce) {
  struct Case {
    const char* unit;
    std::initializer_list<const char*> faults;
    WORD ext;
    std::vector<DWORD> failures;
  } cases[] = {
      {"d2", {"sense 0 80 05 at 28:00 nth 2 data"}, kExtScanBothSides, {kErrMultifeed}},
      {"brantel", {"sense 0 80 05 at 28:00 nth 1 data"}, kExtScanBothSides, {kErrMultifeed}},
      {"d2", {"sense 0 80 05 at 28:00 nth 2 data"}, kExtScanBothSides | kExtScanContinueOnMultifeed, {kErrMultifeed}},
      {"d2-sequential",
       {"sense 0 80 05 at 28:00 nth 2 data", "sense 0 80 05 at 28:00 nth 15 data"},  // the rear's third READ
       kExtScanBothSides | kExtScanContinueOnMultifeed,
       {kErrMultifeed, kErrMultifeed}},
  };
  struct Reads {
    DWORD size;
    bool spooled;
  } reads[] = {{5000, false}, {1000000, false}, {5000, true}, {1000000, true}};
  for (const Case& c : cases) {
    for (const Reads& r : reads) {
      SCOPED_TRACE(std::string(c.unit) + (c.ext & kExtScanContinueOnMultifeed ? ", reading on" : "") + ", reads of " +
                   std::to_string(r.size) + (r.spooled ? ", spooled" : ", in memory"));
      ASSERT_NO_FATAL_FAILURE(start_both_sides(c.faults, r.spooled, c.ext, c.unit));
      const BothSides sheet = read_both_sides(r.size);
      EXPECT_EQ(sheet.failures, c.failures);
      EXPECT_EQ(int{sheet.status}, 0x83);
      EXPECT_EQ(sheet.side[0].size(), sheet.side[1].size());
      if (c.ext & kExtScanContinueOnMultifeed) {
        for (const bool rear : {false, true}) {
          EXPECT_TRUE(sheet.side[rear ? 1 : 0] == handed_out(rear, kSheetLines, false, kSheetSide))
              << (rear ? "rear" : "front");
        }
      }
      StopScan();
      EXPECT_TRUE(bounded(EndScanJob));
      next_unit();
    }
  }
  SetTotalMemoryOverride(0);
}

}  // namespace
}  // namespace cmddriver::testing
