// Set-up of the family-4 tests: x40 units of the emulator (the MK900 model
// running the family-4 command set) in the test process, selected by their
// ids and serial and started through the C API; with the unit's commands of
// one kind and the family's transport.
#pragma once

#include <string>
#include <vector>

#include "cmddriver/variants/usb_pyxar.h"
#include "devsim/mk900.h"
#include "variant_fixture.h"

namespace cmddriver::testing {

// The family's ids as the device table lists them.
inline constexpr WORD kX40Vendor = 0x1E5A;
inline constexpr WORD kX40Product = 0x2400;

class PyxarTest : public VariantTest {
 protected:
  // Starts the driver on an x40 unit, unpaced, its page the exact pattern.
  void start_x40();
  // The family's transport the driver runs on.
  static CUSB_Pyxar& transport();
  // The unit's commands with `opcode` (and, for READ and SEND, `data_type`).
  std::vector<devsim::Mk900CommandRecord> sent(BYTE opcode, int data_type = -1);
  // A fault in the unit's control form ("stall at 28:00", ...).
  void fault(const std::string& form);
};

}  // namespace cmddriver::testing
