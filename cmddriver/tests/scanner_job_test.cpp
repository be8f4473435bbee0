// Scan job control through the C API against the emulator: the commands of
// one flatbed page, the gamma channels, page errors, abandoned pages and the
// job's end; the skip to a page's last line on a small ring.
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"

namespace {

using cmddriver::testing::bounded;
using cmddriver::testing::count_in;
using cmddriver::testing::data_length;
using cmddriver::testing::is_command;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

// A window of `pixels` × `lines` at 300 dpi from the platen's corner.
ScanParam window(BYTE mode, WORD pixels, WORD lines, BYTE filter = 0) {
  // Every window in this file uses pattern 1 and highlight 255; only the mode, the size and the
  // filter vary from test to test.
  return ScanParamBuilder().mode(mode).area(pixels, lines, 300).pattern(1).filter(filter).highlight(255).build();
}

// SetUp starts the flatbed unit and selects the pattern page, so each job test begins with a
// running driver and pixel values that follow a known formula.
class ScanJobTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    start();
    model().set_page(devsim::PageKind::pattern);
  }

  // Reads the page through ReadScanEx in reads of `chunk` bytes until `total`
  // bytes arrived or a read fails; returns the bytes.
  std::vector<BYTE> read_page(DWORD total, DWORD chunk, BOOL* ok = nullptr) {
    std::vector<BYTE> image(total);
    DWORD done = 0;
    BOOL result = TRUE;
    while (done < total && result) {
      // Each request asks for `chunk` bytes or for what remains of `total`, whichever is smaller.
      ReadScanExParam read{image.data() + done, std::min(chunk, total - done), 0, 0};
      result = ReadScanEx(&read);
      // A read that returns no bytes ends the loop even when it succeeded; without this, a page
      // shorter than `total` would loop forever.
      if (read.dwEffective == 0) break;
      done += read.dwEffective;
    }
    if (ok != nullptr) *ok = result;
    // The vector is trimmed to the bytes that arrived, so a failed page gives a shorter or empty
    // result, as the rejected-window test expects.
    image.resize(done);
    return image;
  }
};

TEST_F(ScanJobTest, OneFlatbedPageSendsTheFlatbedSequence) {
  ScanParam param = window(kScanModeGray, 300, 200);
  ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  // One read of the whole page: Read_Scan_Ex counts its lines.
  std::vector<BYTE> image(300 * 200);
  ReadScanExParam read{image.data(), static_cast<DWORD>(image.size()), 0, 0};
  ASSERT_TRUE(ReadScanEx(&read)) << gErrorCode;
  EXPECT_EQ(read.dwEffective, image.size());
  EXPECT_EQ(read.dwLine, 200u);
  EXPECT_TRUE(StopScan());
  // The flatbed page ended the job.
  EXPECT_EQ(ScannerPeer::apPage(), -2);
  EXPECT_FALSE(ScannerPeer::inAPJob());

  // Grey scans the green channel: G = Y mod 256 with Y = 2 × line at 300 dpi.
  for (DWORD line : {0u, 1u, 127u, 199u}) EXPECT_EQ(image[line * 300 + 17], (2 * line) % 256) << line;

  const auto log = commands();
  // At least seven commands: lamp READ, SET WINDOW, gamma, RESERVE, SCAN, one image READ and
  // RELEASE.
  ASSERT_GE(log.size(), 7u);
  EXPECT_TRUE(is_command(log[0], SCSI_READ10, kDataTypeLamp));
  EXPECT_EQ(log[1].opcode(), SCSI_SET_WINDOW);
  // The calibration reads and shading uploads come next (checked on their own).
  size_t k = 2;
  auto calibration = [](const auto& r) {
    return is_command(r, SCSI_SEND10, kDataTypeShading) ||
           (r.opcode() == SCSI_READ10 && r.data_type() >= kDataTypeCaliFormat && r.data_type() <= kDataTypeCaliDark);
  };
  while (k < log.size() && calibration(log[k])) ++k;
  // After calibration come at least five commands: gamma, RESERVE, SCAN, one image READ and
  // RELEASE.
  ASSERT_GE(log.size(), k + 5);
  EXPECT_TRUE(is_command(log[k], SCSI_SEND10, kDataTypeGamma));
  // In grey the single gamma table goes to channel 1, the green one, as the default case of the
  // next test shows.
  EXPECT_EQ(log[k].dtq(), 1);
  EXPECT_EQ(data_length(log[k]), 256u);
  EXPECT_EQ(log[k + 1].opcode(), SCSI_RESERVE_UNIT);
  EXPECT_EQ(log[k + 2].opcode(), SCSI_SCAN);
  EXPECT_EQ(log[k + 2].cdb[5], 0x80);
  DWORD image_bytes = 0;
  k += 3;
  // The transfer lengths of the consecutive image READs have to add up to the 60000 bytes
  // delivered, so no byte is fetched twice or dropped.
  for (; k < log.size() && is_command(log[k], SCSI_READ10, kDataTypeImage); ++k) image_bytes += data_length(log[k]);
  EXPECT_EQ(image_bytes, image.size());
  // RELEASE has to be the very last command; nothing may follow it.
  ASSERT_EQ(k + 1, log.size());
  EXPECT_EQ(log[k].opcode(), SCSI_RELEASE_UNIT);
  EXPECT_EQ(log[k].cdb[5], 0);

  // A second end of the job and a stop without a job change nothing.
  model().clear_log();
  // Once the job has ended, both calls still return TRUE and reach no device.
  EXPECT_TRUE(EndScanJob());
  EXPECT_TRUE(StopScan());
  EXPECT_TRUE(commands().empty());
}

TEST_F(ScanJobTest, GammaGoesToTheChannelsOfTheDeviceFilter) {
  struct Case {
    const char* name;
    BYTE mode;
    BYTE filter;
    std::vector<WORD> channels;
  } cases[] = {
      {"colour", kScanModeColor, 0, {0, 1, 2}},
      {"grey, green by default", kScanModeGray, 0, {1}},
      {"grey, blue filter", kScanModeGray, 3, {2}},
      // A filter past the three device tables sends all three.
      {"grey, filter 4", kScanModeGray, 4, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanParam param = window(c.mode, 16, 8, c.filter);
    ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
    // The log is cleared after SetScanParameter and before StartScan, so only this page's gamma
    // SENDs are collected.
    model().clear_log();
    ASSERT_TRUE(StartScan()) << gErrorCode;
    // Bytes per page: colour is 16 × 8 × 3 = 384 and grey is 128, read in one request.
    const DWORD total = 16u * 8 * (c.mode == kScanModeColor ? 3 : 1);
    EXPECT_EQ(read_page(total, total).size(), total);
    EXPECT_TRUE(StopScan());
    std::vector<WORD> channels;
    for (const auto& command : commands()) {
      if (!is_command(command, SCSI_SEND10, kDataTypeGamma)) continue;
      // The channel of a gamma SEND is its dtq; keeping them in order also checks that colour
      // sends channels 0, 1, 2 in that order.
      channels.push_back(command.dtq());
      EXPECT_EQ(data_length(command), 256u);
    }
    EXPECT_EQ(channels, c.channels);
  }
}

TEST_F(ScanJobTest, GammaTablesOfTheJobReachTheDevice) {
  ScanParam param = window(kScanModeColor, 16, 8);
  ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
  std::array<BYTE, 256> inverse{};
  for (int i = 0; i < 256; ++i) inverse[i] = static_cast<BYTE>(255 - i);
  // The inverse table is given with colour 2 and ends up in the device's channel 1, while channel
  // 0 keeps its default table, whose entry 10 is still 10.
  ASSERT_TRUE(SetGammaTable(inverse.data(), 2, 256)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  EXPECT_EQ(read_page(16 * 8 * 3, 16 * 8 * 3).size(), 16u * 8 * 3);
  EXPECT_TRUE(StopScan());
  EXPECT_EQ(model().gamma(1), inverse);
  EXPECT_EQ(model().gamma(0)[10], 10);
}

TEST_F(ScanJobTest, Gamma16BitTableWritesItsExitLineOnce) {
  ScanParam param = window(kScanModeColor, 16, 8);
  ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
  std::array<WORD, 256> table{};
  // Multiplying by 257 spreads 0..255 over the full 16-bit range: 255 × 257 = 65535.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<WORD>(i * 257);
  EXPECT_TRUE(SetGamma16BitTable(table.data(), 0, 256)) << gErrorCode;
  // Each call writes its exit line once, so one accepted and one refused call leave exactly one
  // line with 1 and one with 0.
  EXPECT_FALSE(SetGamma16BitTable(table.data(), 4, 256));  // no such colour
  const std::string log = log_text();
  EXPECT_EQ(count_in(log, "CScanner::Set_Gamma_16Bit_Table = 1"), 1u);
  EXPECT_EQ(count_in(log, "CScanner::Set_Gamma_16Bit_Table = 0"), 1u);
  // No scan was started, yet ending the job still returns TRUE.
  EXPECT_TRUE(EndScanJob());
}

TEST_F(ScanJobTest, RejectedWindowFailsThePageAndForgetsTheParameters) {
  devsim::Fault invalid_window;
  // Only the opcode and ASC are set; the key keeps its default.
  invalid_window.opcode = SCSI_SET_WINDOW;
  invalid_window.asc = 0x26;
  model().add_fault(invalid_window);
  ScanParam param = window(kScanModeGray, 64, 16);
  ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
  // StartScan still succeeds: the window goes out from the job (DoDriverJob.SetWin in the log), so
  // the refusal first shows up at the read.
  ASSERT_TRUE(StartScan());
  BOOL ok = TRUE;
  EXPECT_TRUE(read_page(64 * 16, 64 * 16, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(gErrorCode, kErrBadParameter);
  EXPECT_NE(log_text().find("DoDriverJob.SetWin pImageHeader[0].dwError = 116"), std::string::npos);
  for (const auto& command : commands()) EXPECT_NE(command.opcode(), SCSI_SCAN);
  // bounded ends the program if StopScan hangs after the failed page; here it returns FALSE.
  EXPECT_FALSE(bounded(StopScan));
  // PixelNum 0 shows that the parameters were dropped, so the next page needs a new
  // SetScanParameter.
  EXPECT_EQ(ScannerPeer::ap().PixelNum, 0);
}

TEST_F(ScanJobTest, AbandonedPageIsCancelledBeforeTheNextRead) {
  // Letter grey at 300 dpi: 33 READs; each command answers after 10 ms.
  model().set_latency(std::chrono::milliseconds(10));
  ScanParam param = window(kScanModeGray, 2548, 3300);
  ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
  ASSERT_TRUE(StartScan());
  EXPECT_EQ(read_page(4096, 4096).size(), 4096u);
  EXPECT_TRUE(bounded(StopScan));
  EXPECT_EQ(ScannerPeer::apPage(), -2);
  const auto log = commands();
  size_t reads = 0;
  for (const auto& command : log) reads += is_command(command, SCSI_READ10, kDataTypeImage) ? 1 : 0;
  // Fewer READs than the whole page needs shows that the rest were cancelled rather than drained.
  EXPECT_LT(reads, 33u);
  ASSERT_FALSE(log.empty());
  // Even an abandoned page ends with a RELEASE as the last command.
  EXPECT_EQ(log.back().opcode(), SCSI_RELEASE_UNIT);
  EXPECT_EQ(log.back().cdb[5], 0);
}

TEST_F(ScanJobTest, EndingTheJobMidPageJoinsTheThreads) {
  model().set_latency(std::chrono::milliseconds(10));
  ScanParam param = window(kScanModeGray, 2548, 3300);
  ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
  ASSERT_TRUE(StartScan());
  EXPECT_EQ(read_page(4096, 4096).size(), 4096u);
  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(ScannerPeer::apPage(), -2);
  // Headers of nullptr show that the page headers were freed after the threads were joined.
  EXPECT_EQ(ScannerPeer::headers(), nullptr);
  EXPECT_EQ(commands().back().opcode(), SCSI_RELEASE_UNIT);
}

// A feeder job between pages: the data-in thread waits for the next page.
// Ending the job where no page is started for it (the last start failed)
// must still wake and join it.
TEST_F(ScannerTest, EndingAFeederJobWakesTheWaitingThread) {
  start(devsim::Mk900Profile::mk900_feeder());
  model().set_paper_loaded(true);
  ScanParam param = window(kScanModeGray, 16, 8);
  // The page comes from the feeder front; with paper loaded, the first StartScan starts a page.
  param.ScanMethod = kScanMethodFeederFront;
  ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  std::vector<BYTE> image(16 * 8);
  ReadScanExParam read{image.data(), static_cast<DWORD>(image.size()), 0, 0};
  ASSERT_TRUE(ReadScanEx(&read)) << gErrorCode;
  ASSERT_TRUE(StopScan());
  // Unlike the flatbed page, a feeder page leaves the job open after StopScan.
  ASSERT_TRUE(ScannerPeer::inAPJob());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The test yields for up to 10 s until the data-in thread is waiting for its next page; the
  // ASSERT after the loop catches a timeout.
  while (ScannerPeer::threadState(THREADID_DATAIN) != THREADSTATE_WAIT && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(ScannerPeer::threadState(THREADID_DATAIN), THREADSTATE_WAIT);
  // Setting the flag directly stands for a failed start, so no page is pending when EndScanJob has
  // to wake the thread.
  ScannerPeer::startScanFailed() = TRUE;
  model().clear_log();
  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(ScannerPeer::apPage(), -2);
  // Woken only to end: no further page went to the device.
  for (const auto& command : commands()) EXPECT_NE(command.opcode(), SCSI_SCAN);
}

TEST_F(ScannerTest, ReadLinesBeforeAnyParametersAreZero) {
  start();
  BYTE buffer[16];
  // Nothing is requested, and the field checked as dwLine starts at 7, so a 0 afterwards proves
  // that the call wrote it; the call's result is not checked.
  ReadScanExParam read{buffer, 0, 7, 0};
  ReadScanEx(&read);
  EXPECT_EQ(read.dwLine, 0u);
}

TEST_F(ScannerTest, SkipToLastLineStopsAtOneLineAndNeverUnderflows) {
  start();
  ScanParam param = window(kScanModeGray, 100, 10);
  ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
  // 100 bytes is one line of the 100-pixel grey window at one byte per pixel; the block holds four
  // lines.
  constexpr DWORD kLine = 100;
  std::vector<BYTE> memory(4 * kLine);
  BufferPage block;
  block.dwBlockSize = static_cast<DWORD>(memory.size());
  block.pOffset = block.pCurRead = block.pCurWrite = memory.data();
  block.pEnd = memory.data() + memory.size();
  // The block links to itself, a one-block ring; the check below that pCurReadPage stays on it
  // shows the skip does not leave the block.
  block.pNext = &block;
  BufferPageSet set;
  set.pPageList = set.pCurReadPage = set.pCurWritePage = &block;
  // The test supplies its own headers; the index 5 used below has to stay below kPageHeaderCount.
  ScannerPeer::headers() = std::make_unique<ImageHeader[]>(kPageHeaderCount);
  ScannerPeer::thread(THREADID_APREAD).pInBuf = &set;
  struct Case {
    DWORD effective;
    DWORD skipped;
  } cases[] = {{0, 0}, {kLine - 1, 0}, {kLine, 0}, {kLine + 1, 1}, {3 * kLine, 2 * kLine}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effective);
    // The read pointer is reset for each case, so skips do not add up across cases.
    block.pCurRead = block.pOffset;
    set.pCurReadPage = &block;
    ScannerPeer::headers()[5].dwEffective[THREADID_DATAIN] = c.effective;
    ScannerPeer::skipToLastLine(5);
    EXPECT_EQ(set.pCurReadPage, &block);
    EXPECT_EQ(static_cast<DWORD>(block.pCurRead - block.pOffset), c.skipped);
  }
  // set and block are locals; clearing pInBuf keeps the scanner from holding their addresses after
  // the test returns.
  ScannerPeer::thread(THREADID_APREAD).pInBuf = nullptr;
}

}  // namespace
