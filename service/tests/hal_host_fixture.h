// Fixtures of the out-of-process tests: hal_test_host installed in the test
// root's Program Files and registered as its test class's local server, so
// that every call travels through the marshaller to the scanner object in
// the host's apartment. The host serves the fault-injecting driver's device
// unless a test names another; the emulator fixture puts the real low-level
// driver over mk900-devsim in its place.
#pragma once

#include <filesystem>
#include <string>

#include "devsim/testing/device_test_support.h"
#include "hal_test_host/host_install.h"
#include "service_fixture.h"

namespace servicetest {

// The host serving the fault-injecting driver's device, and this thread in
// the multithreaded apartment.
class HalHostTest : public FaultLldTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new scanner object in the host (the first one starts it); null on
  // failure.
  static platform::ComPtr<IQRMHAL> CreateHostObject();
};

class EmulatorHostTest : public HalHostTest {
 protected:
  // The real low-level driver and command driver installed for the
  // emulator's device, which the host then serves.
  void SetUp() override;

  devsim::testing::RunningEmulator emulator_;
};

}  // namespace servicetest
