// Set-up of the family-3 tests: framed units (the emulator's v30 model) in
// the test process behind the still-image layer, the debug log of the
// scanner tests, and the selection of a unit on the family's transport.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "devsim/framed_unit.h"
#include "devsim/model_connection.h"

namespace cmddriver::testing {

struct FramedPlug {
  explicit FramedPlug(devsim::FramedUnitOptions options) : unit(std::move(options)), registration(unit) {}
  devsim::FramedUnit unit;
  devsim::InProcessModel registration;
};

// The driver's record of a v30 unit as a selection names it.
DevInfoEx v30_selection(std::string_view serial = {});

class DovrinTest : public ScannerTest {
 protected:
  // The transport logs its errors and resets at levels 12 and 13.
  void SetUp() override;

  // Plugs a v30 unit with `serial` in (unpaced, lamp warm at once).
  devsim::FramedUnit& plug(std::string serial = "V30A");
  // Lists the family's devices and selects the one `serial` names (the
  // first without one); the transport, null when none.
  CUSB_Dovrin* select(std::string_view serial = {});
  // Plugs a v30 unit showing the pattern page, lets `before` change it, and
  // starts the driver on it through the C API (SelectDevice by the family's
  // ids, InitializeDriver); the unit's log then starts empty.
  devsim::FramedUnit& start_v30(const std::function<void(devsim::FramedUnit&)>& before = {});
  // Ends the driver and unplugs every unit, for the next start.
  void stop_units();
  // Expects every call to fail with 150 during a scan job, with nothing sent
  // to `unit`.
  static void expect_refused_during_job(const devsim::FramedUnit& unit, std::span<const std::function<BOOL()>> calls);
  // Adds a fault in the unit's control form.
  static void fault(devsim::FramedUnit& unit, const std::string& form);
  // The unit's transactions of one function.
  static size_t count(const devsim::FramedUnit& unit, uint16_t function);

  std::vector<std::unique_ptr<FramedPlug>> plugs_;
};

}  // namespace cmddriver::testing
