// Batch jobs through the C API against feeder units with a tray of sheets,
// with the "Force No BatchScan" quirk cleared through the test peer: the
// data-in side reads ahead before the application reads, its rings grow to
// the job's ring size and then wait for the reader, and every page arrives
// whole and in order (a plain job, one through the pack stage, a scaled job
// through the resize stage with a small budget, a continuous job), and the
// next job of the process reads page by page; a page the scaling stage has
// not begun yet, while the device side has read it, is waited for and not
// ended empty; more pages than page headers wait for the application to
// leave the page whose header comes round again; a cancel while the data-in
// side waits ends the job, and the next job scans. The growth of a ring on its own: after a full block, and
// nothing changed when the block cannot be had.
#include <algorithm>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"

namespace {

using cmddriver::testing::bounded;
using cmddriver::testing::PageRead;
using cmddriver::testing::read_page;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

// 1/300 inch: 144 colour pixels at 150 dpi, so that a READ holds fewer
// lines than a sheet (a continuous stream ends one page in a READ).
constexpr WORD kWidth = 288;
constexpr WORD kSheet = 1500;  // 5 inches
constexpr WORD kWindow = 1800;
constexpr DWORD kSheets = 10;  // more than the rings of the jobs below hold
constexpr DWORD kChunk = 65536;

using Pages = std::vector<std::vector<BYTE>>;

// A colour job from the feeder's front at `dpi` that asks for batch
// scanning (below 300 dpi, no page count).
ScanParam batch_job(WORD dpi, bool continuous, WORD window = kWindow) {
  ScanParam p =
      ScanParamBuilder().mode(kScanModeColor).area(kWidth, window, dpi).method(kScanMethodFeederFront).build();
  p.EnableBatchScan = 1;
  if (continuous) p.ExtScanParam = kExtScanValid | kExtScanContinuous;
  return p;
}

// The bytes the job's stages ask of the page store, as the job's start
// sizes them: a page and five inches of the device record, and of the
// application's record when the host scales.
ULONGLONG job_bytes() {
  auto page = [](const ScanParam& p) {
    return ULONGLONG{ScannerPeer::bytesPerLine(p)} * (ScannerPeer::lineCount(p) + 5ULL * p.YRes);
  };
  return page(ScannerPeer::fw()) + (ScannerPeer::scaled() ? page(ScannerPeer::ap()) : 0);
}

// Total memory whose budget (a fifth of it) gives a batch job of `bytes`
// rings of `blocks` blocks (an even count): room for one job more.
ULONGLONG memory_for(DWORD blocks, ULONGLONG bytes) { return 5 * (blocks + 1) * bytes + 100; }

class BatchScanTest : public ScannerTest {
 protected:
  void TearDown() override {
    cmddriver::SetTotalMemoryOverride(0);
    ScannerTest::TearDown();
  }

  // Plugs the named unit in (pattern page, colour lines as planes when
  // `planes`) with a tray of sheets_ sheets.
  void start_unit(const char* unit, bool planes = false) {
    std::optional<devsim::Mk900Options> options = devsim::mk900_unit_options(unit);
    ASSERT_TRUE(options) << unit;
    options->page = devsim::PageKind::pattern;
    if (planes) options->profile.inquiry[94] |= 0x40;
    if (!calibrate_each_page_) options->profile.inquiry[50] &= static_cast<BYTE>(~0x10);
    ASSERT_NO_FATAL_FAILURE(start_selected(std::move(*options)));
    refill();
  }
  void refill() { ASSERT_TRUE(model().load_sheets(sheets_, sheet_length_)); }

  // Reads the job's pages, one a sheet, in turn, from page `first` on
  // (which the caller has started), and ends the job.
  Pages read_pages(DWORD first = 0) const {
    Pages pages;
    for (DWORD k = first; k < sheets_; ++k) {
      if (k > first) {
        EXPECT_TRUE(StartScan()) << "page " << k << ": " << gErrorCode;
      }
      const PageRead page = read_page(kChunk);
      EXPECT_TRUE(page.last_result) << "page " << k << ": " << page.error;
      pages.push_back(page.image);
      EXPECT_TRUE(bounded(StopScan)) << "page " << k;
    }
    EXPECT_TRUE(bounded(EndScanJob));
    return pages;
  }

  // Reads the job's pages and expects them whole and equal to `expected`.
  void expect_pages(const Pages& expected) const {
    const Pages pages = read_pages();
    ASSERT_EQ(pages.size(), expected.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      EXPECT_FALSE(pages[k].empty()) << "page " << k;
      EXPECT_TRUE(pages[k] == expected[k]) << "page " << k << ": " << pages[k].size() << " bytes";
    }
  }

  // The tray's sheets as the pages of job `p` show them.
  Pages sheets(const ScanParam& p) const {
    Pages pages;
    for (DWORD k = 0; k < sheets_; ++k) {
      pages.push_back(
          cmddriver::testing::pattern_sheet(k, p.PixelNum, DWORD{sheet_length_} * p.YRes / 300, false, p.YRes));
    }
    return pages;
  }

  // The job read page by page, the quirk in place.
  Pages reference(ScanParam p) {
    refill();
    EXPECT_TRUE(StartScanJob());
    EXPECT_TRUE(SetScanParameter(&p)) << gErrorCode;
    EXPECT_FALSE(ScannerPeer::batch());
    EXPECT_TRUE(StartScan()) << gErrorCode;
    return read_pages();
  }

  // Starts the job as a batch job whose rings may grow to `blocks` blocks.
  void start_batch(ScanParam p, DWORD blocks) {
    refill();
    ScannerPeer::quirks().bForceNoBatchScan = 0;
    ASSERT_TRUE(StartScanJob());
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(ScannerPeer::batch());
    cmddriver::SetTotalMemoryOverride(memory_for(blocks, job_bytes()));
    ASSERT_TRUE(StartScan()) << gErrorCode;
    ASSERT_EQ(ScannerPeer::maxPages(), blocks);
  }

  // Waits until a stage of the job started after `from` bytes of the debug
  // log has found its rings full and waits for the reader.
  bool await_full_rings(size_t from) {
    return ScannerPeer::await([&] { return log_text().find("cannot add new buffer", from) != std::string::npos; });
  }
  // The job after this one reads one page with a SCAN of its own.
  static ScanParam single_page(ScanParam p) {
    p.EnableBatchScan = 0;
    p.byTotalPages = 1;
    return p;
  }

  // The tray: sheets and their length (1/300 inch).
  DWORD sheets_ = kSheets;
  WORD sheet_length_ = kSheet;
  // The unit calibrates before each page, as the MK900 does.
  bool calibrate_each_page_ = true;
};

// A batch job of the table below: the unit, its colour as line planes (the
// pack stage runs), the resolution (below 75 dpi the resize stage runs), a
// continuous job, the ring size, and a line of the batch branches of the
// stages that run.
struct Job {
  const char* name;
  const char* unit;
  bool planes;
  WORD dpi;
  bool continuous;
  DWORD blocks;
  const char* stage_line;
};

// A job is named by its name (in the test's name too).
void PrintTo(const Job& job, std::ostream* out) { *out << job.name; }

class BatchScanJobs : public BatchScanTest, public ::testing::WithParamInterface<Job> {};

TEST_P(BatchScanJobs, PagesReadAheadArriveWholeWhileTheRingsGrowAndWait) {
  const Job& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_unit(c.unit, c.planes));
  const ScanParam p = batch_job(c.dpi, c.continuous);
  // A page the device scans as asked shows the sheet; a scaled one is what
  // the job gives read page by page.
  const Pages expected = c.dpi >= 75 ? sheets(p) : reference(p);
  ASSERT_EQ(expected.size(), kSheets);

  const size_t from = log_text().size();
  ASSERT_NO_FATAL_FAILURE(start_batch(p, c.blocks));
  // The application reads only once the data-in side has stored several
  // pages and the rings, grown to their most blocks, hold no more.
  ASSERT_TRUE(ScannerPeer::await([] { return ScannerPeer::ioPage() >= 3; })) << ScannerPeer::ioPage();
  ASSERT_TRUE(await_full_rings(from));
  EXPECT_LT(ScannerPeer::ioPage(), static_cast<LONG>(kSheets));
  EXPECT_EQ(ScannerPeer::blocks(THREADID_DATAIN), c.blocks);
  expect_pages(expected);
  EXPECT_NE(log_text().find(c.stage_line, from), std::string::npos);

  // The next job of the process reads page by page from a store of its own.
  refill();
  const PageRead page = cmddriver::testing::scan_page(single_page(p), kChunk);
  EXPECT_FALSE(ScannerPeer::batch());
  EXPECT_TRUE(page.image == expected[0]);
}

// The instantiation's name starts with the suite's, for the lists of suites
// that select tests by name.
INSTANTIATE_TEST_SUITE_P(
    BatchScanTest, BatchScanJobs,
    ::testing::Values(Job{"plain", "feeder", false, 150, false, 4, "BatchScanProc.bSthInCurrent"},
                      Job{"pack", "feeder", true, 150, false, 4, "PackProc"},
                      Job{"resize_small_budget", "feeder", false, 50, false, 2, "ResizeProc.bSthInCurrent"},
                      Job{"continuous", "cont", false, 150, true, 4, "BatchScanProc.bSthInCurrent"}),
    [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

// Holds the application side's mutex from its making until release() or
// its end, so that a failed assertion does not leave the job's stages held.
class ApplicationSideHold {
 public:
  ApplicationSideHold() { ScannerPeer::holdApplicationSide(true); }
  ~ApplicationSideHold() { release(); }
  ApplicationSideHold(const ApplicationSideHold&) = delete;
  ApplicationSideHold& operator=(const ApplicationSideHold&) = delete;
  void release() {
    if (held_) ScannerPeer::holdApplicationSide(false);
    held_ = false;
  }

 private:
  bool held_ = true;
};

TEST_F(BatchScanTest, APageTheScalingStageHasNotBegunIsWaitedForAndArrivesWhole) {
  ASSERT_NO_FATAL_FAILURE(start_unit("feeder"));
  const ScanParam p = batch_job(50, false);
  const Pages expected = reference(p);
  const size_t from = log_text().size();
  ASSERT_NO_FATAL_FAILURE(start_batch(p, 2));
  // The scaling stage has ended a page and waits for room before it begins
  // the next; it stays there while the test holds the application side.
  ASSERT_TRUE(ScannerPeer::await(
      [&] { return log_text().find("ResizeProc.cannot add new buffer", from) != std::string::npos; }));
  ApplicationSideHold hold;
  const ImageHeader* headers = ScannerPeer::headers().get();
  LONG next = 0;
  while (next < static_cast<LONG>(kSheets) && headers[next].dwEffective[THREADID_RESIZE] != 0) ++next;
  ASSERT_LT(next, static_cast<LONG>(kSheets));
  // The device side has read that page whole: only the stage has not begun it.
  ASSERT_TRUE(ScannerPeer::await([&] { return ScannerPeer::ioPage() > next; })) << next;

  // The pages before it, stopped on this thread, which holds the side.
  Pages pages;
  for (LONG k = 0; k < next; ++k) {
    if (k > 0) {
      ASSERT_TRUE(StartScan()) << gErrorCode;
    }
    const PageRead page = read_page(kChunk);
    ASSERT_TRUE(page.last_result) << "page " << k << ": " << page.error;
    pages.push_back(page.image);
    ASSERT_TRUE(StopScan());
  }
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const size_t reading = log_text().size();
  std::future<PageRead> read = std::async(std::launch::async, [] { return read_page(kChunk); });
  auto returned = [&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // The application waits for the stage's page: it does not end it empty.
  EXPECT_TRUE(ScannerPeer::await(
      [&] { return returned() || log_text().find("APReadFromMemory.bStatus=1", reading) != std::string::npos; }));
  const bool early = returned();
  hold.release();
  ASSERT_FALSE(early) << "page " << next << " ended before the stage began it";
  const PageRead page = read.get();
  EXPECT_TRUE(page.last_result) << page.error;
  pages.push_back(page.image);
  EXPECT_TRUE(bounded(StopScan));
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const Pages rest = read_pages(static_cast<DWORD>(next) + 1);
  pages.insert(pages.end(), rest.begin(), rest.end());
  EXPECT_TRUE(pages == expected);
}

TEST_F(BatchScanTest, DataInSideWaitsForThePageHeaderOfThePageSixtyFourBack) {
  // Short sheets: the rings hold more pages than the ring of page headers.
  sheets_ = kPageHeaderCount + 6;
  sheet_length_ = 60;
  // Many pages: without a calibration and the lines of level 6 for each.
  set_debug_level(1);
  calibrate_each_page_ = false;
  ASSERT_NO_FATAL_FAILURE(start_unit("feeder"));
  const ScanParam p = batch_job(150, false, 90);
  const Pages expected = sheets(p);

  ASSERT_NO_FATAL_FAILURE(start_batch(p, 8));
  ASSERT_TRUE(ScannerPeer::await([] { return ScannerPeer::ioPage() >= static_cast<LONG>(kPageHeaderCount); },
                                 std::chrono::seconds(180)));
  ASSERT_TRUE(ScannerPeer::await(
      [&] { return log_text().find("BatchScanProc.pImageHeader not enough, IOPageIndex=0") != std::string::npos; }));
  EXPECT_EQ(ScannerPeer::ioPage(), static_cast<LONG>(kPageHeaderCount));
  expect_pages(expected);
}

TEST_F(BatchScanTest, CancelWhileTheDataInSideWaitsEndsTheJobAndTheNextJobScans) {
  ASSERT_NO_FATAL_FAILURE(start_unit("feeder"));
  const ScanParam p = batch_job(150, false);
  ASSERT_NO_FATAL_FAILURE(start_batch(p, 2));
  ASSERT_TRUE(await_full_rings(0));
  std::vector<BYTE> buffer(4096);
  ReadScanEx2Param r{};
  r.dwSize = sizeof(r);
  r.pBuffer = buffer.data();
  r.dwRequest = static_cast<DWORD>(buffer.size());
  EXPECT_TRUE(ReadScanEx2(&r)) << gErrorCode;
  EXPECT_TRUE(DoCancel());
  bounded(StopScan);
  EXPECT_TRUE(bounded(EndScanJob));

  refill();
  const PageRead page = cmddriver::testing::scan_page(single_page(p), kChunk);
  EXPECT_FALSE(ScannerPeer::batch());
  EXPECT_EQ(page.image.size(), size_t{ScannerPeer::bytesPerLine(ScannerPeer::ap())} * kSheet / 2);
}

// Takes n bytes out of a ring from its read block on, as the application's
// read does.
std::vector<BYTE> take(BufferPageSet& set, DWORD n) {
  std::vector<BYTE> out;
  while (n != 0) {
    BufferPage* block = set.pCurReadPage;
    const DWORD k = std::min(n, static_cast<DWORD>(block->pEnd - block->pCurRead));
    out.insert(out.end(), block->pCurRead, block->pCurRead + k);
    block->pCurRead += k;
    block->dwByteLeft -= k;
    n -= k;
    if (block->pCurRead == block->pEnd) {
      set.pCurReadPage = block->pNext;
      set.pCurReadPage->pCurRead = set.pCurReadPage->pOffset;
    }
  }
  return out;
}

TEST(BatchRings, AFullBlockGrowsAfterItselfAndAFailedGrowthChangesNothing) {
  // A budget of 5000 bytes: a batch job of 1000-byte pages has rings of up to 4 blocks.
  cmddriver::SetTotalMemoryOverride(25000);
  cmddriver::PageStore store;
  ASSERT_TRUE(store.MakeHeaders());
  cmddriver::PageStore::Request request;
  request.pageBytes[THREADID_DATAIN] = 1000;
  request.batch = true;
  bool used[kStageCount] = {true, false, false, false, false};
  BOOL batch = TRUE;
  const BOOL reserved = store.Reserve(request, used, batch);
  cmddriver::SetTotalMemoryOverride(0);
  ASSERT_TRUE(reserved);
  ASSERT_TRUE(batch);
  ASSERT_EQ(store.maxPages, 4u);
  BufferPageSet& set = *store.sets[THREADID_DATAIN];
  ASSERT_EQ(set.dwPageCount, 2u);
  std::vector<BYTE> data(2410);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + i / 256);

  // The first block filled and partly read; the second filled whole from
  // its start while the first still holds unread bytes: a block is added
  // after the full one, and the next bytes go there.
  ASSERT_TRUE(store.Store(data.data(), 1000, 0));
  std::vector<BYTE> read = take(set, 300);
  ASSERT_TRUE(store.Store(data.data() + 1000, 1000, 0));
  EXPECT_EQ(set.dwPageCount, 3u);
  ASSERT_TRUE(store.Store(data.data() + 2000, 410, 0));

  // A block that cannot be had leaves the rings as they are.
  cmddriver::SetRingAllocationLimit(1);
  EXPECT_EQ(store.Grow(&set), cmddriver::PageStore::Growth::noMemory);
  cmddriver::SetRingAllocationLimit(0);
  EXPECT_EQ(set.dwPageCount, 3u);

  const std::vector<BYTE> rest = take(set, 2110);
  read.insert(read.end(), rest.begin(), rest.end());
  EXPECT_TRUE(read == data);
}

}  // namespace
