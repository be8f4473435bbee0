#include "page_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "busy_retry.h"
#include "cancel_forwarder.h"
#include "cmddriver/error_codes.h"
#include "driver_errors.h"
#include "driver_sources.h"
#include "driver_units.h"
#include "held_rows.h"
#include "lamp_wait.h"
#include "page_encoder.h"
#include "page_plan.h"
#include "png_writer.h"
#include "progress_bar.h"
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
// ScannerCapability2: the unit's sheet feeder scans a sheet's rear side in a
// pass of its own, the sheet turned over.
constexpr DWORD kRearSideInPassOfItsOwn = 0x2000000;
// Read status bits.
constexpr BYTE kStatusMoreData = 0x01;
constexpr BYTE kStatusPageEnd = 0x02;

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
    DriverUnits list(driver);
    if (list.size() == 0) return list.empty_reason();
    if (name.empty()) {
      std::string problem;
      if (!list.first_installed(name, problem)) return problem;
    }
    bool found = false;
    for (DWORD i = 0; i < list.size() && !found; ++i) found = name == list[i].szDeviceName;
    if (!found) return "no scanner named '" + name + "' (see --list)";
  }
  if (!driver.SelectDevice(name.c_str())) return "cannot select the scanner '" + name + "'";
  if (!driver.InitializeDriver()) return driver_error_text(driver.status());
  return std::nullopt;
}

// Gives the encoder white rows until it holds `until` rows (at most the
// image's height); false when encoding failed.
bool pad_with_white(PageEncoder& encoder, const PagePlan& plan, uint32_t until) {
  const uint8_t white = plan.format == PixelFormat::bilevel ? 0x00 : 0xFF;
  until = std::min(until, plan.height);
  while (encoder.rows() < until) {
    const std::span<uint8_t> block = encoder.free_block();
    if (block.empty()) return false;
    const size_t rows = std::min<size_t>(block.size() / plan.bytes_per_line, until - encoder.rows());
    std::fill_n(block.begin(), rows * plan.bytes_per_line, white);
    encoder.submit(rows * plan.bytes_per_line);
  }
  return true;
}

// Gives the encoder the rows `held` kept; false when encoding failed.
bool submit_held(PageEncoder& encoder, const HeldRows& held, size_t line) {
  std::span<const uint8_t> rest = held.bytes();
  while (!rest.empty()) {
    const std::span<uint8_t> block = encoder.free_block();
    if (block.empty()) return false;
    const size_t n = std::min(rest.size(), block.size() / line * line);
    std::copy_n(rest.begin(), n, block.begin());
    encoder.submit(n);
    rest = rest.subspan(n);
  }
  return true;
}

// Reads the started page's rows into `rows` (the encoder, or rows held
// back) until the page ends; what failed or the cancel, else exit 0.
template <typename Rows>
ScanResult take_rows(const DriverLibrary& driver, const PagePlan& plan, Rows& rows, const std::atomic<bool>& cancel,
                     std::FILE* progress, bool show_progress) {
  const size_t line = plan.bytes_per_line;
  const uint64_t page_bytes = uint64_t{line} * plan.height;
  ProgressBar bar(progress, show_progress, page_bytes);
  uint64_t received = 0;
  std::vector<uint8_t> carry;  // the start of a line not yet complete
  bool page_ended = false;
  while (received < page_bytes && !page_ended) {
    if (cancel.load()) return cancelled();
    const std::span<uint8_t> block = rows.free_block();
    if (block.empty()) return failure(rows.failure());
    std::copy(carry.begin(), carry.end(), block.begin());
    const size_t held = carry.size();
    ReadScanEx2Param read{};
    read.dwSize = kReadRecordSize;
    read.dwFlag = kReadFlags;
    read.pBuffer = block.data() + held;
    read.dwRequest = static_cast<DWORD>(std::min<uint64_t>(block.size() - held, page_bytes - received));
    if (!driver.ReadScanEx2(&read)) return failure(driver_read_error_text(driver.status()));
    const size_t got = std::min(read.dwEffective, read.dwRequest);
    received += got;
    const size_t filled = held + got;
    const size_t whole = filled - filled % line;
    carry.assign(block.begin() + static_cast<ptrdiff_t>(whole), block.begin() + static_cast<ptrdiff_t>(filled));
    rows.submit(whole);
    bar.update(received);
    page_ended = got == 0 || (read.byStatus & kStatusPageEnd) != 0 || (read.byStatus & kStatusMoreData) == 0;
  }
  // A page the cancel cut short is not a page the scanner ended early.
  if (cancel.load()) return cancelled();
  // A page without a single line is no scanned page, not even a blank one.
  if (rows.rows() == 0) return failure("the scanner ended the page before its first line");
  ScanResult result;
  result.exit_code = kExitScanned;
  return result;
}

// Reads the started page whole into `png`; the rows the scanner did not
// give are white, with a warning in the result; *scanned receives the rows
// it gave. With `sheet_rows`, the page is the rear pass of a sheet that
// many rows long, which starts at the sheet's bottom edge: the rows that
// came are the sheet's last, and the white rows of a pass the scanner ended
// early go above them. The PNG file is not yet put in place.
ScanResult read_page(const DriverLibrary& driver, const PagePlan& plan, PngWriter& png, const std::atomic<bool>& cancel,
                     std::FILE* progress, bool show_progress, uint32_t* scanned,
                     std::optional<uint32_t> sheet_rows = std::nullopt) {
  const size_t line = plan.bytes_per_line;
  const size_t band_rows = std::max<size_t>(1, kReadBytes / line);
  PageEncoder encoder(png, band_rows);
  ScanResult result;
  if (sheet_rows) {
    HeldRows held(line, band_rows);
    result = take_rows(driver, plan, held, cancel, progress, show_progress);
    if (result.exit_code != kExitScanned) return result;
    *scanned = held.rows();
    const uint32_t sheet = std::min(*sheet_rows, plan.height);
    if (!pad_with_white(encoder, plan, sheet > *scanned ? sheet - *scanned : 0) || !submit_held(encoder, held, line)) {
      return failure(encoder.failure());
    }
  } else {
    result = take_rows(driver, plan, encoder, cancel, progress, show_progress);
    if (result.exit_code != kExitScanned) return result;
    *scanned = encoder.rows();
  }
  if (*scanned < plan.height) {
    // The scanner ended the page early: the image keeps its size with the
    // missing lines blank (white).
    result.warning =
        "the page ended after " + std::to_string(*scanned) + " of " + std::to_string(plan.height) + " lines";
    if (!pad_with_white(encoder, plan, plan.height)) return failure(encoder.failure());
  }
  if (!encoder.finish()) return failure(encoder.failure());
  return result;
}

}  // namespace

ScanResult list_scanners(const DriverLibrary& driver, std::FILE* out) {
  DriverSession session(driver);
  DriverUnits list(driver);
  if (list.size() == 0) return failure(list.empty_reason());
  for (DWORD i = 0; i < list.size(); ++i) {
    const DevInfo& d = list[i];
    std::fprintf(out, "%s\t%s %s\t%s\n", d.szDeviceName, d.szVendorName, d.szModelName, d.szSerialNumber);
  }
  ScanResult result;
  result.exit_code = kExitScanned;
  return result;
}

ScanResult scan_page(const DriverLibrary& driver, const ScanOptions& options, ScanOutputs outputs,
                     const std::atomic<bool>& cancel, std::FILE* progress) {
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

  std::unique_ptr<PngWriter> png = PngWriter::create(std::move(outputs.page), options.output, plan->width, plan->height,
                                                     plan->format, options.resolution, error);
  if (!png) return failure(error);
  std::unique_ptr<PngWriter> rear;
  const bool duplex = outputs.rear != nullptr;
  if (duplex) {
    rear = PngWriter::create(std::move(outputs.rear), rear_side_output(options.output), plan->width, plan->height,
                             plan->format, options.resolution, error);
    if (!rear) return failure(error);
  }

  ScanJob job(driver);
  if (auto code = set_parameters(driver, plan->record, cancel, progress)) {
    if (cancel.load()) return cancelled();
    return failure(duplex ? driver_duplex_error_text(*code) : driver_error_text(*code));
  }
  if (!set_identity_gamma(driver)) return failure(driver_error_text(driver.status()));
  if (!driver.StartScan()) return failure(driver_error_text(driver.status()));
  waiting.reset();

  const CancelForwarder forwarder(cancel, [&driver] { driver.DoCancel(); });
  uint32_t front_rows = 0;
  ScanResult result = read_page(driver, *plan, *png, cancel, progress, options.progress, &front_rows);
  if (result.exit_code != kExitScanned) return result;
  if (rear) {
    // The rear side is the job's next page. A unit that scans it in a pass
    // of its own starts that pass at the sheet's bottom edge, as long as
    // the front pass found the sheet.
    const bool own_pass = (ability.ScannerCapability2 & kRearSideInPassOfItsOwn) != 0;
    if (!driver.StopScan() || !driver.StartScan()) return failure(driver_error_text(driver.status()));
    uint32_t rear_rows = 0;
    ScanResult back = read_page(driver, *plan, *rear, cancel, progress, options.progress, &rear_rows,
                                own_pass ? std::optional<uint32_t>(front_rows) : std::nullopt);
    if (back.exit_code == kExitFailed) back.error = "the rear side: " + back.error;
    if (back.exit_code != kExitScanned) return back;
    if (!back.warning.empty()) {
      result.warning += (result.warning.empty() ? "" : "; ") + ("the rear side: " + back.warning);
    }
    result.rear_output = rear_side_output(options.output).string();
  }
  if (auto code = job.close()) return failure(driver_error_text(*code));
  if (!png->finish(error)) return failure(error);
  if (rear && !rear->finish(error)) return failure(error);
  result.width = plan->width;
  result.height = plan->height;
  return result;
}

}  // namespace scantool
