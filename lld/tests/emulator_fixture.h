// A test root with mk900-devsim running and the system installed for it
// (the real command driver in the system folder), for tests that call the
// library's exports in this process against the emulated scanner.
#pragma once

#include <gtest/gtest.h>

#include "devsim/testing/device_test_support.h"
#include "install.h"
#include "lld_fixture.h"

namespace lldtest {

class EmulatorLldTest : public LldTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.started());
    mk900install::Options options;
    options.interface_path = emulator_.path();
    const mk900install::Result installed = mk900install::install(options);
    ASSERT_TRUE(installed.ok) << installed.error;
    path_ = platform::to_utf16(emulator_.path());
  }

  devsim::testing::RunningEmulator emulator_;
};

}  // namespace lldtest
