/*
 * Helpers that drive the MK900 C API against a simulated unit in tests. ScannerTest::SetUp writes
 * the debug settings key (level 6, save path under the test root) before it opens the debug log.
 * start and start_selected create the unit and initialise the driver, and TearDown ends the driver
 * before it drops the unit and the transport state. The free helpers read pages through
 * ReadScanEx2 into a PageRead and poll the command log or the data-in thread against 20-second
 * deadlines. They run calls that may hang on their own thread under a 30-second bound that ends
 * the process.
 */
#include "cmddriver/testing/scanner_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scanner_peer.h"
#include "mk900/device_ids.h"
#include "platform/registry.h"

namespace cmddriver::testing {

// The serial is always the first unit's and the warm-up is zero, so the unit answers at once; only
// the profile varies.
devsim::Mk900Options unit_options(devsim::Mk900Profile profile) {
  devsim::Mk900Options options;
  options.serial = std::string(mk900::kSerialUnit1);
  options.warm_up = std::chrono::milliseconds(0);
  options.profile = std::move(profile);
  return options;
}

void ScannerTest::SetUp() {
  TransportTest::SetUp();
  // Closing the log first lets the later EnsureDebugLog open it under the level and save path
  // written here.
  DestroyDebugLog();
  platform::RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, kDebugSettingsKey), ERROR_SUCCESS);
  ASSERT_EQ(key.set_dword("DEBUGLEVEL", 6), ERROR_SUCCESS);
  ASSERT_EQ(key.set_string("SAVEPATH", (root_.path() / "log").string()), ERROR_SUCCESS);
  // The log folder exists before EnsureDebugLog opens a log in it.
  std::filesystem::create_directories(root_.path() / "log");
  EnsureDebugLog();
}

void ScannerTest::TearDown() {
  // The driver is ended while the unit it talks to still exists; the unit goes before the
  // transport's own teardown runs.
  TerminateDriver();
  set_driver_clock({nullptr, nullptr});
  unit_.reset();
  TransportTest::TearDown();
  DestroyDebugLog();
}

void ScannerTest::start(devsim::Mk900Profile profile) {
  unit_ = std::make_unique<Unit>(unit_options(std::move(profile)));
  // Clearing the log after initialisation leaves only the commands the test itself causes.
  ASSERT_TRUE(InitializeDriver()) << "gErrorCode " << gErrorCode;
  model().clear_log();
}

void ScannerTest::start_selected(devsim::Mk900Options options) {
  options.warm_up = std::chrono::milliseconds(0);
  char selection[96];
  // The selection string is built before the options are moved into the unit, which may leave the
  // serial empty. For vendor 0x1234, product 0x0005 and serial "S1" it reads
  // "usb:0x1234:0x0005:S1"; a longer result is cut to 95 characters.
  std::snprintf(selection, sizeof(selection), "usb:0x%04x:0x%04x:%s", options.vendor_id, options.product_id,
                options.serial.c_str());
  unit_ = std::make_unique<Unit>(std::move(options));
  ASSERT_TRUE(SelectDevice(selection)) << selection;
  ASSERT_TRUE(InitializeDriver()) << "gErrorCode " << gErrorCode;
  model().clear_log();
}

// Unlike SetUp, this writes only the level, so the save path set there stays in force.
void ScannerTest::set_debug_level(DWORD level) {
  DestroyDebugLog();
  platform::RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, kDebugSettingsKey), ERROR_SUCCESS);
  ASSERT_EQ(key.set_dword("DEBUGLEVEL", level), ERROR_SUCCESS);
  EnsureDebugLog();
}

std::string ScannerTest::log_text() const {
  // The whole log file is read in binary; g_pDebugLog must already be open, which SetUp and
  // set_debug_level ensure.
  std::ifstream in(g_pDebugLog->log_path(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fault counts as fired when any command record carries a non-empty fault. The check runs once
// more after the deadline, so a fault recorded at the last moment still counts.
bool ScannerTest::await_fault() {
  auto fired = [&] {
    const auto log = commands();
    return std::any_of(log.begin(), log.end(), [](const auto& r) { return !r.fault.empty(); });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return fired();
}

size_t count_in(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Matches do not overlap: searching "aaaa" for "aa" counts 2.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Each pixel holds x, y and x+y, each cut to a byte, with y shifted by 40 rows per sheet; the rear
// side is the bitwise inverse. At 300 dpi the step is 2, so pixel i=3, line j=1 of sheet 2 has
// x=6, y=2+80=82 and bytes {6, 82, 88}; on the rear it is {249, 173, 167}.
std::vector<BYTE> pattern_sheet(DWORD sheet, DWORD pixels, DWORD lines, bool rear, DWORD dpi) {
  // The feeder moves each sheet 40 rows of 1/600 inch along the pattern.
  const DWORD step = 600 / dpi;
  std::vector<BYTE> side(size_t{lines} * pixels * 3);
  for (DWORD j = 0; j < lines; ++j) {
    for (DWORD i = 0; i < pixels; ++i) {
      BYTE* px = &side[(size_t{j} * pixels + i) * 3];
      const DWORD x = step * i;
      const DWORD y = step * j + 40 * sheet;
      const BYTE v[3] = {static_cast<BYTE>(x), static_cast<BYTE>(y), static_cast<BYTE>(x + y)};
      for (int c = 0; c < 3; ++c) px[c] = rear ? static_cast<BYTE>(~v[c]) : v[c];
    }
  }
  return side;
}

bool is_command(const devsim::Mk900CommandRecord& r, BYTE opcode, BYTE data_type) {
  return r.opcode() == opcode && r.data_type() == data_type;
}

// The length is the 24-bit big-endian value in CDB bytes 6 to 8: 0x00, 0xF6, 0x18 gives 63000.
DWORD data_length(const devsim::Mk900CommandRecord& r) {
  return static_cast<DWORD>(r.cdb[6] << 16 | r.cdb[7] << 8 | r.cdb[8]);
}

// The fault stalls the nth READ10 of image data.
devsim::Fault image_read_stall(uint32_t nth) {
  devsim::Fault stall;
  stall.action = devsim::FaultAction::stall;
  stall.opcode = SCSI_READ10;
  stall.data_type = kDataTypeImage;
  stall.nth = nth;
  return stall;
}

namespace {

// One ReadScanEx2 of the page into `buffer`, its outcome and data added to `page`.
ReadScanEx2Param read_once(std::vector<BYTE>& buffer, PageRead& page) {
  ReadScanEx2Param r{};
  r.dwSize = sizeof(r);
  r.pBuffer = buffer.data();
  r.dwRequest = static_cast<DWORD>(buffer.size());
  // gErrorCode is taken right after the call, before anything else can change it.
  page.last_result = ReadScanEx2(&r);
  page.error = gErrorCode;
  page.last_status = r.byStatus;
  ++page.reads;
  // Only the dwEffective bytes the call filled are appended, not the whole buffer.
  page.image.insert(page.image.end(), buffer.begin(), buffer.begin() + r.dwEffective);
  return r;
}

}  // namespace

// Reading ends when a call fails, when status bit 0x02 is set, or when status bit 0x01 is clear.
// `each` sees every result, including the last.
PageRead read_page(DWORD chunk, const std::function<void(const ReadScanEx2Param&)>& each) {
  PageRead page;
  std::vector<BYTE> buffer(chunk);
  for (;;) {
    const ReadScanEx2Param r = read_once(buffer, page);
    if (each) each(r);
    if (!page.last_result || (r.byStatus & 0x02) || !(r.byStatus & 0x01)) return page;
  }
}

void read_rest_after_report(PageRead& read, DWORD chunk) {
  // Nothing more is read after a successful last call or one whose status had bit 0x02 set;
  // otherwise the rest of the page is read and appended.
  if (read.last_result || (read.last_status & 0x02)) return;
  const PageRead rest = read_page(chunk);
  EXPECT_TRUE(rest.last_result);
  read.image.insert(read.image.end(), rest.image.begin(), rest.image.end());
}

PageRead read_until_empty(DWORD chunk) {
  PageRead page;
  std::vector<BYTE> buffer(chunk);
  // The loop reads only while last_result holds, so its first read depends on PageRead's initial
  // value. It stops at a failed call or at a call that delivered no bytes.
  while (page.last_result && read_once(buffer, page).dwEffective != 0) {
  }
  return page;
}

void expect_ring_wrap(ScanParam param, LONG index, DWORD side_bytes) {
  ASSERT_TRUE(StartScanJob());
  ASSERT_TRUE(SetScanParameter(&param)) << gErrorCode;
  // The ring index is set before StartScan so the pages start at `index`. The checks then expect
  // it back at 0 and entries index through 63 each filled with side_bytes.
  ScannerPeer::ioPageIndex() = index;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  EXPECT_TRUE(await_reading_end());
  EXPECT_EQ(ScannerPeer::ioPageIndex(), 0);
  for (LONG e = index; e < 64; ++e) EXPECT_EQ(ScannerPeer::headers()[e].dwEffective[THREADID_DATAIN], side_bytes) << e;
  EXPECT_TRUE(bounded(EndScanJob));
}

bool await_reading_end() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto ended = [] { return ScannerPeer::threadState(THREADID_DATAIN) == THREADSTATE_EXIT; };
  while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return ended();
}

// The work runs on its own thread. If it has not finished within 30 seconds, the failure is
// recorded and the process ends with _Exit, since the stuck thread can be neither joined nor left
// joinable. done.get rethrows anything the work threw.
void run_bounded(const std::function<void()>& work) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not return";
    std::_Exit(1);
  }
  runner.join();
  done.get();
}

BOOL bounded(BOOL (*call)()) {
  BOOL result = FALSE;
  run_bounded([&] { result = call(); });
  return result;
}

PageRead scan_page(ScanParam param, DWORD chunk, const std::function<void()>& prepare) {
  EXPECT_TRUE(SetScanParameter(&param)) << gErrorCode;
  // `prepare` runs after the parameters are set and before the scan starts.
  if (prepare) prepare();
  EXPECT_TRUE(StartScan()) << gErrorCode;
  PageRead page = read_page(chunk);
  EXPECT_TRUE(page.last_result) << page.error;
  EXPECT_TRUE(StopScan());
  // EndScanJob runs under the bound, so a hang fails the test instead of blocking it.
  EXPECT_TRUE(bounded(EndScanJob));
  return page;
}

}  // namespace cmddriver::testing
