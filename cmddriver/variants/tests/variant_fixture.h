// Set-up of the variants' tests: a unit of the emulator's named profiles
// (its row's ids, INQUIRY and behaviours) in the test process, selected by
// its ids and started through the C API.
#pragma once

#include <string_view>

#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"
#include "devsim/mk900.h"

namespace cmddriver::testing {

class VariantTest : public ScannerTest {
 protected:
  // Starts the driver on the named unit.
  void start_unit(std::string_view profile) {
    std::optional<devsim::Mk900Options> options = devsim::mk900_unit_options(profile);
    ASSERT_TRUE(options) << profile;
    start_selected(std::move(*options));
  }
};

}  // namespace cmddriver::testing
