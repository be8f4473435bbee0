#include "page_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "busy_retry.h"
#include "cancel_forwarder.h"
#include "cmddriver/error_codes.h"
#include "driver_errors.h"
#include "lamp_wait.h"
#include "page_encoder.h"
#include "page_plan.h"
#include "platform/device/still_image.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "png_writer.h"
#include "progress_bar.h"
#include "scanner_reach.h"
#include "wait_notice.h"

namespace scantool {

ScanResult failure(std::string error) {
  ScanResult result;
  result.error = std::move(error);
  return result;
}

ScanResult cancelled() {
  ScanResult result = failure("scan cancelled");
  result.exit_code = kExitCancelled;
  return result;
}

namespace {

// Reads ask for about this much, in whole lines.
constexpr size_t kReadBytes = 256 * 1024;
// ReadScanEx2 record: its own size, and the flags every plain read passes.
constexpr DWORD kReadRecordSize = sizeof(ReadScanEx2Param);
constexpr DWORD kReadFlags = 0x40000000;
// Read status bits.
constexpr BYTE kStatusMoreData = 0x01;
constexpr BYTE kStatusPageEnd = 0x02;

// The device list of the driver, freed by the driver.
class DeviceList {
 public:
  explicit DeviceList(const DriverLibrary& driver) : driver_(driver) {
    if (!driver_.GetDeviceList(&list_, &count_, 0)) count_ = 0;
  }
  ~DeviceList() {
    if (list_ != nullptr) driver_.DestroyDeviceList(list_);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  DWORD size() const { return list_ != nullptr ? count_ : 0; }
  const DevInfo& operator[](DWORD i) const { return list_[i]; }

  // Why the list is empty: a scanner held by another process's scan is
  // left out of it, and the driver then reports the scanner busy; a device
  // that turns connections away is left out too.
  std::string empty_reason() const {
    if (driver_.status() == kErrBusy) return driver_error_text(kErrBusy);
    for (const platform::StillImageInterface& device : platform::enumerate_still_image_interfaces()) {
      if (auto problem = device_problem(platform::to_utf16(device.path))) return *problem;
    }
    const std::string root = platform::SystemRoot::root().string();
    return "no MK900 scanner found in " + root_text() + "; start the emulated scanner there with: MK900_ROOT=" + root +
           " mk900-devsim --daemon, or set MK900_ROOT to the root it runs in";
  }

 private:
  const DriverLibrary& driver_;
  DevInfo* list_ = nullptr;
  DWORD count_ = 0;
};

// Ends the driver's use of the scanner however the scan ends.
class DriverSession {
 public:
  explicit DriverSession(const DriverLibrary& driver) : driver_(driver) {}
  ~DriverSession() { driver_.TerminateDriver(); }
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

 private:
  const DriverLibrary& driver_;
};

// An open scan job; cancelled and closed unless the page ended normally.
class ScanJob {
 public:
  explicit ScanJob(const DriverLibrary& driver) : driver_(driver) {}
  ~ScanJob() {
    if (!closed_) {
      driver_.DoCancel();
      driver_.StopScan();
      driver_.EndScanJob();
    }
  }
  ScanJob(const ScanJob&) = delete;
  ScanJob& operator=(const ScanJob&) = delete;

  // Ends the page and the job; the page's error code when the page failed.
  std::optional<DWORD> close() {
    closed_ = true;
    const BOOL stopped = driver_.StopScan();
    const DWORD code = stopped ? 0 : driver_.status();
    driver_.EndScanJob();
    if (!stopped) return code;
    return std::nullopt;
  }

 private:
  const DriverLibrary& driver_;
  bool closed_ = false;
};

// Accepts the scan record, waiting for a warming lamp; the driver's error
// code on failure.
std::optional<DWORD> set_parameters(const DriverLibrary& driver, const ScanParam& record,
                                    const std::atomic<bool>& cancel, std::FILE* progress) {
  LampWait lamp(cancel, progress);
  for (;;) {
    ScanParam copy = record;
    if (driver.SetScanParameter(&copy)) return std::nullopt;
    const DWORD code = driver.status();
    if (code != kErrLampNotReady || !lamp.again()) return code;
  }
}

// Identity gamma for the three channels, as the page's tone is left to the
// scanner's calibration.
bool set_identity_gamma(const DriverLibrary& driver) {
  BYTE table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<BYTE>(i);
  return driver.SetGammaTable(table, 0, sizeof(table));
}

// Picks the scanner and starts the driver on it.
std::optional<std::string> start_driver(const DriverLibrary& driver, const std::string& wanted) {
  std::string name = wanted;
  {
    DeviceList list(driver);
    if (list.size() == 0) return list.empty_reason();
    bool found = name.empty();
    for (DWORD i = 0; i < list.size() && !found; ++i) found = name == list[i].szDeviceName;
    if (!found) return "no scanner named '" + name + "' (see --list)";
    if (name.empty()) name = list[0].szDeviceName;
  }
  if (!driver.SelectDevice(name.c_str())) return "cannot select the scanner '" + name + "'";
  if (!driver.InitializeDriver()) return driver_error_text(driver.status());
  return std::nullopt;
}

// Fills the rows the page did not give with white; false when encoding
// failed.
bool pad_with_white(PageEncoder& encoder, const PagePlan& plan) {
  const uint8_t white = plan.format == PixelFormat::bilevel ? 0x00 : 0xFF;
  while (encoder.rows() < plan.height) {
    const std::span<uint8_t> block = encoder.free_block();
    if (block.empty()) return false;
    const size_t rows = std::min<size_t>(block.size() / plan.bytes_per_line, plan.height - encoder.rows());
    std::fill_n(block.begin(), rows * plan.bytes_per_line, white);
    encoder.submit(rows * plan.bytes_per_line);
  }
  return true;
}

}  // namespace

ScanResult list_scanners(const DriverLibrary& driver, std::FILE* out) {
  DriverSession session(driver);
  DeviceList list(driver);
  if (list.size() == 0) return failure(list.empty_reason());
  for (DWORD i = 0; i < list.size(); ++i) {
    const DevInfo& d = list[i];
    std::fprintf(out, "%s\t%s %s\t%s\n", d.szDeviceName, d.szVendorName, d.szModelName, d.szSerialNumber);
  }
  ScanResult result;
  result.exit_code = kExitScanned;
  return result;
}

ScanResult scan_page(const DriverLibrary& driver, const ScanOptions& options, const std::atomic<bool>& cancel,
                     std::FILE* progress) {
  DriverSession session(driver);
  // Another application's scan holds the scanner until its page ends; the
  // driver waits for it in any of the calls up to the start of the page.
  auto waiting = std::make_unique<WaitNotice>(progress, kBusyWaitText);
  if (auto error = start_driver(driver, options.device)) return failure(*error);

  ScannerAbilityEx ability{};
  if (!driver.GetScannerAbilityEx(&ability)) return failure(driver_error_text(driver.status()));
  std::string error;
  const std::optional<PagePlan> plan = plan_page(options, ability, error);
  if (!plan) return failure(error);

  std::unique_ptr<PngWriter> png =
      PngWriter::create(options.output, plan->width, plan->height, plan->format, options.resolution, error);
  if (!png) return failure(error);

  ScanJob job(driver);
  if (auto code = set_parameters(driver, plan->record, cancel, progress)) {
    if (cancel.load()) return cancelled();
    return failure(driver_error_text(*code));
  }
  if (!set_identity_gamma(driver)) return failure(driver_error_text(driver.status()));
  if (!driver.StartScan()) return failure(driver_error_text(driver.status()));
  waiting.reset();

  const size_t line = plan->bytes_per_line;
  const uint64_t page_bytes = uint64_t{line} * plan->height;
  PageEncoder encoder(*png, std::max<size_t>(1, kReadBytes / line));
  ProgressBar bar(progress, options.progress, page_bytes);
  const CancelForwarder forwarder(cancel, [&driver] { driver.DoCancel(); });
  uint64_t received = 0;
  std::vector<uint8_t> carry;  // the start of a line not yet complete
  bool page_ended = false;
  while (received < page_bytes && !page_ended) {
    if (cancel.load()) return cancelled();
    const std::span<uint8_t> block = encoder.free_block();
    if (block.empty()) return failure(encoder.failure());
    std::copy(carry.begin(), carry.end(), block.begin());
    const size_t held = carry.size();
    ReadScanEx2Param read{};
    read.dwSize = kReadRecordSize;
    read.dwFlag = kReadFlags;
    read.pBuffer = block.data() + held;
    read.dwRequest = static_cast<DWORD>(std::min<uint64_t>(block.size() - held, page_bytes - received));
    if (!driver.ReadScanEx2(&read)) return failure(driver_error_text(driver.status()));
    const size_t got = std::min(read.dwEffective, read.dwRequest);
    received += got;
    const size_t filled = held + got;
    const size_t whole = filled - filled % line;
    carry.assign(block.begin() + static_cast<ptrdiff_t>(whole), block.begin() + static_cast<ptrdiff_t>(filled));
    encoder.submit(whole);
    bar.update(received);
    page_ended = got == 0 || (read.byStatus & kStatusPageEnd) != 0 || (read.byStatus & kStatusMoreData) == 0;
  }
  // A page the cancel cut short is not a page the scanner ended early.
  if (cancel.load()) return cancelled();

  ScanResult result;
  if (encoder.rows() < plan->height) {
    // The scanner ended the page early: the image keeps its size with the
    // missing lines blank (white).
    result.warning =
        "the page ended after " + std::to_string(encoder.rows()) + " of " + std::to_string(plan->height) + " lines";
    if (!pad_with_white(encoder, *plan)) return failure(encoder.failure());
  }
  if (!encoder.finish()) return failure(encoder.failure());
  if (auto code = job.close()) return failure(driver_error_text(*code));
  if (!png->finish(error)) return failure(error);
  result.exit_code = kExitScanned;
  result.width = plan->width;
  result.height = plan->height;
  return result;
}

}  // namespace scantool
