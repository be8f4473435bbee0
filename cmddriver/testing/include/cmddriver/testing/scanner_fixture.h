// Set-up of the scanner-object tests: an MK900 model (the flatbed unit, or
// the unit with a sheet feeder) behind the still-image layer, the debug log at
// level 6 in the test's root, and the C API driven against it; with the
// helpers that read what the device saw and read a page through the C API.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/records.h"
#include "cmddriver/testing/transport_fixture.h"
#include "devsim/mk900.h"
#include "devsim/model_connection.h"

namespace cmddriver::testing {

// The options of the first emulated unit with `profile`, its lamp warm at once.
devsim::Mk900Options unit_options(devsim::Mk900Profile profile);

class ScannerTest : public TransportTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs a unit with `profile` in and starts the driver on it; the command
  // log then starts empty.
  void start(devsim::Mk900Profile profile = devsim::Mk900Profile::mk900());
  // Plugs in the unit `options` describe (its ids and profile), selects it
  // by its ids and serial and starts the driver on it; the command log then
  // starts empty.
  void start_selected(devsim::Mk900Options options);

  devsim::Mk900& model() { return unit_->model; }
  std::vector<devsim::Mk900CommandRecord> commands() { return model().command_log(); }
  // The driver's debug log so far.
  std::string log_text() const;
  // Starts the debug log again at `level` (the fixture's is 6).
  static void set_debug_level(DWORD level);
  // Waits (at most 20 s) until an injected fault has fired on the unit.
  bool await_fault();

  struct Unit {
    explicit Unit(devsim::Mk900Options options) : model(std::move(options)), registration(model) {}
    devsim::Mk900 model;
    devsim::InProcessModel registration;
  };
  std::unique_ptr<Unit> unit_;
};

// How often `what` occurs in `text`.
size_t count_in(const std::string& text, const std::string& what);

// One side of the sheet numbered `sheet` (from a tray filled anew) as a
// colour page of `pixels` × `lines` at `dpi` (a divisor of 600), from the
// window's corner, shows the emulator's pattern page: the rear side has its
// colours inverted.
std::vector<BYTE> pattern_sheet(DWORD sheet, DWORD pixels, DWORD lines, bool rear = false, DWORD dpi = 300);

// A READ (SCSI_READ10) or SEND (SCSI_SEND10) of `data_type` as the device saw it.
bool is_command(const devsim::Mk900CommandRecord& r, BYTE opcode, BYTE data_type);
// The data length of a READ or SEND block.
DWORD data_length(const devsim::Mk900CommandRecord& r);
// A fault that never answers the `nth` image READ (SCSI_READ10).
devsim::Fault image_read_stall(uint32_t nth);

// A page read through ReadScanEx2, and how its last read ended.
struct PageRead {
  std::vector<BYTE> image;
  BOOL last_result = TRUE;
  BYTE last_status = 0;
  DWORD error = 0;  // gErrorCode after the last read
  int reads = 0;
};

// Reads the current page in `chunk`-byte requests until it ends, a read
// fails or no more data may follow; `each` sees every read's record.
PageRead read_page(DWORD chunk, const std::function<void(const ReadScanEx2Param&)>& each = {});

// After a read of `read` that reported an error inside the page (a
// multifeed the job reads on through), reads the rest of the page into it.
void read_rest_after_report(PageRead& read, DWORD chunk);

// Reads the current page in `chunk`-byte requests until a read delivers
// nothing or fails (after a cancel every read does).
PageRead read_until_empty(DWORD chunk);

// Waits (at most 20 s) until the job's data-in reader has ended the reading.
bool await_reading_end();

// Runs a one-page job of `param` (a simplex page or a duplex sheet) with the
// ring's next entry at `index`, and expects the index to wrap to 0 and every
// entry from `index` on to hold `side_bytes`.
void expect_ring_wrap(ScanParam param, LONG index, DWORD side_bytes);

// Runs `work` (reads of a page, a job call) on a thread; work that does not
// end within 30 s fails and ends the test program, so a hang never stalls
// the run.
void run_bounded(const std::function<void()>& work);
// A job call (EndScanJob, StopScan) run bounded, and its result.
BOOL bounded(BOOL (*call)());

// Sets `param`, runs `prepare`, starts the page and reads it whole in
// `chunk`-byte reads, then stops the page and ends the job (bounded); every
// step is expected to succeed.
PageRead scan_page(ScanParam param, DWORD chunk, const std::function<void()>& prepare = {});

}  // namespace cmddriver::testing
