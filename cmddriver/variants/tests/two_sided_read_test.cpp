// Reads that hand out both sides of a duplex sheet at once (a rear buffer
// beside the front one), from pages spooled to files: each sheet's two
// pages start at their own first line and end at their own last, whatever
// the unit sent beyond the window (whole chunks of lines) and whenever the
// device side ends the sheet.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmddriver/io_object.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "devsim/model_connection.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

constexpr WORD kSheetPixels = 600;
constexpr DWORD kSheetBpl = kSheetPixels * 3;

// A unit whose RELEASE UNIT, once the gate is closed, waits until it opens:
// the device side of a sheet then stays busy after its last data.
class ReleaseGate final : public devsim::DeviceModel {
 public:
  explicit ReleaseGate(devsim::DeviceModel& unit) : unit_(unit) {}
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = false;
    }
    opened_.notify_all();
  }
  // Waits (at most a minute) until the unit is asked for its RELEASE, that
  // is, until the device side has taken the sheet's last data.
  bool await_release() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, std::chrono::minutes(1), [&] { return release_asked_; });
  }
  std::string interface_path() const override { return unit_.interface_path(); }
  platform::UsbDeviceDescriptor descriptor() const override { return unit_.descriptor(); }
  bool plugged() const override { return unit_.plugged(); }
  std::string control(std::string_view command_line) override { return unit_.control(command_line); }
  bool refuses_connections() const override { return unit_.refuses_connections(); }
  std::unique_ptr<devsim::DeviceHandle> open(uint32_t client_pid) override {
    std::unique_ptr<devsim::DeviceHandle> handle = unit_.open(client_pid);
    if (handle == nullptr) return nullptr;
    return std::make_unique<Handle>(*this, std::move(handle));
  }

 private:
  class Handle final : public devsim::DeviceHandle {
   public:
    Handle(ReleaseGate& gate, std::unique_ptr<devsim::DeviceHandle> inner) : gate_(gate), inner_(std::move(inner)) {}
    DWORD bulk_write(std::span<const BYTE> data) override {
      if (data.size() == 10 && data[0] == SCSI_RELEASE_UNIT) {
        std::unique_lock lock(gate_.mutex_);
        gate_.release_asked_ = true;
        gate_.opened_.notify_all();
        // At most a minute: a test that never opens the gate fails on its page.
        gate_.opened_.wait_for(lock, std::chrono::minutes(1), [&] { return !gate_.closed_; });
      }
      return inner_->bulk_write(data);
    }
    DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) override {
      return inner_->bulk_read(buffer, received, timeout);
    }
    bool ready_transfer(std::span<BYTE> buffer, size_t& received) override {
      return inner_->ready_transfer(buffer, received);
    }
    bool in_command() override { return inner_->in_command(); }
    DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) override {
      return inner_->wait_event(event, timeout);
    }
    void cancel_event_wait() override { inner_->cancel_event_wait(); }
    void give_back_event(const std::array<BYTE, 8>& event) override { inner_->give_back_event(event); }
    void cancel_io() override { inner_->cancel_io(); }

   private:
    ReleaseGate& gate_;
    std::unique_ptr<devsim::DeviceHandle> inner_;
  };

  devsim::DeviceModel& unit_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool closed_ = false;
  bool release_asked_ = false;
};

class DriverFamilyTwoSidedRead : public VariantTest {
 protected:
  void TearDown() override {
    SetTotalMemoryOverride(0);
    VariantTest::TearDown();
  }
  void start_two_sided(const char* unit, DWORD sheets) {
    ASSERT_NO_FATAL_FAILURE(start_unit(unit));
    ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
    ASSERT_TRUE(model().load_sheets(sheets, 0));
  }
  static ScanParam job(WORD lines, DWORD sheets) {
    ScanParam p =
        ScanParamBuilder().mode(kScanModeColor).area(kSheetPixels, lines, 300).method(kScanMethodFeederDuplex).build();
    p.ExtScanParam = kExtScanValid | kExtScanBothSides;
    p.byTotalPages = static_cast<BYTE>(2 * sheets);
    return p;
  }
  // The two sides of the current sheet, read in `chunk`-byte requests until
  // the sheet ends (a sheet of `lines` lines at the most: a read that hands
  // out nothing more does not end it).
  struct Sheet {
    std::vector<BYTE> front, rear;
    BOOL last_result = TRUE;
  };
  static Sheet read_sheet(DWORD chunk, DWORD lines) {
    Sheet sheet;
    std::vector<BYTE> front(chunk), rear(chunk);
    for (DWORD reads = 0; reads <= lines * kSheetBpl / chunk + 1; ++reads) {
      ReadScanEx2Param r{};
      r.dwSize = sizeof(r);
      r.pBuffer = front.data();
      r.pRearBuffer = rear.data();
      r.dwRequest = chunk;
      sheet.last_result = ReadScanEx2(&r);
      sheet.front.insert(sheet.front.end(), front.begin(), front.begin() + r.dwEffective);
      sheet.rear.insert(sheet.rear.end(), rear.begin(), rear.begin() + r.dwEffective);
      if (!sheet.last_result || (r.byStatus & 0x02) || !(r.byStatus & 0x01)) return sheet;
    }
    ADD_FAILURE() << "the sheet does not end";
    return sheet;
  }
};

// The units send whole chunks of 16 lines: a window of 200 lines gives
// pages of 208, whose last chunk's rest the reads of a spool buffer hold
// when the page ends; the next sheet starts at its own first line all the
// same.
TEST_F(DriverFamilyTwoSidedRead, EachSheetStartsAtItsOwnFirstLine) {
  constexpr DWORD kSheets = 5;
  for (const char* unit : {"cont", "d2"}) {
    for (const WORD lines : {WORD{200}, WORD{192}}) {
      SCOPED_TRACE(std::string(unit) + ", " + std::to_string(lines) + " lines");
      const DWORD sent = (lines + 15) / 16 * 16;
      SetTotalMemoryOverride(4096);
      ASSERT_NO_FATAL_FAILURE(start_two_sided(unit, kSheets));
      ASSERT_TRUE(StartScanJob());
      ScanParam p = job(lines, kSheets);
      ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
      for (DWORD k = 0; k < kSheets; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(StartScan()) << gErrorCode;
        Sheet sheet;
        run_bounded([&] { sheet = read_sheet(262144, sent); });
        EXPECT_TRUE(sheet.last_result) << gErrorCode;
        EXPECT_TRUE(StopScan());
        EXPECT_TRUE(sheet.front == pattern_sheet(k, kSheetPixels, sent, false)) << sheet.front.size() / kSheetBpl;
        EXPECT_TRUE(sheet.rear == pattern_sheet(k, kSheetPixels, sent, true)) << sheet.rear.size() / kSheetBpl;
      }
      EXPECT_TRUE(bounded(EndScanJob));
      TerminateDriver();
      unit_.reset();
    }
  }
}

// The device side ends the sheet only after the read has taken all its
// data and waits for more (the unit answers the sheet's RELEASE late): the
// read that found the end in its refill still hands out only what it was
// asked for, and the end comes with the read that hands out the last bytes.
TEST_F(DriverFamilyTwoSidedRead, AnEndFoundWhileTheReadWaitsComesWithTheLastBytes) {
  constexpr WORD kLines = 192;
  constexpr DWORD kSideBytes = kLines * kSheetBpl;
  SetTotalMemoryOverride(4096);
  std::optional<devsim::Mk900Options> options = devsim::mk900_unit_options("cont");
  ASSERT_TRUE(options);
  options->page = devsim::PageKind::pattern;
  options->warm_up = std::chrono::milliseconds(0);
  devsim::Mk900 unit(*options);
  ReleaseGate gate(unit);
  devsim::InProcessModel registration(gate);
  char selection[96];
  std::snprintf(selection, sizeof(selection), "usb:0x%04x:0x%04x:%s", options->vendor_id, options->product_id,
                options->serial.c_str());
  ASSERT_TRUE(SelectDevice(selection));
  ASSERT_TRUE(InitializeDriver()) << gErrorCode;
  ASSERT_TRUE(unit.load_sheets(1, 0));
  ASSERT_TRUE(StartScanJob());
  ScanParam p = job(kLines, 1);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  gate.close();
  ASSERT_TRUE(StartScan()) << gErrorCode;
  // The read starts once the device side has taken all the sheet's data and
  // waits for the RELEASE the gate holds back.
  const bool released = gate.await_release();
  // The first read takes a spool buffer and the start of the next, which
  // holds the rest of the sheet; it waits in that refill for the end.
  const std::string waits = "APReadFromDisk.bStatus=1, dwError=0, dwEffective=" + std::to_string(kSideBytes) +
                            ", dwTotalOut=" + std::to_string(kSideBytes);
  Sheet sheet;
  std::thread reader([&] { sheet = read_sheet(262144, kLines); });
  const bool waiting = ScannerPeer::await([&] { return log_text().find(waits) != std::string::npos; });
  gate.open();
  reader.join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(sheet.last_result) << gErrorCode;
  EXPECT_TRUE(sheet.front == pattern_sheet(0, kSheetPixels, kLines, false)) << sheet.front.size() / kSheetBpl;
  EXPECT_TRUE(sheet.rear == pattern_sheet(0, kSheetPixels, kLines, true)) << sheet.rear.size() / kSheetBpl;
  EXPECT_TRUE(StopScan());
  EXPECT_TRUE(bounded(EndScanJob));
  TerminateDriver();
}

}  // namespace
}  // namespace cmddriver::testing
