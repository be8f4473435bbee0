// What the configuration plug-in's tests over the real stack share: the
// running scanner service over the emulator (servicetest::RunningServiceTest)
// with the configuration plug-in placed beside the in-process client as
// mk900-install --service places it, the tests' application object and an
// administrator's rights; and readings of the emulator and the device key.
#pragma once

#include <string>
#include <vector>

#include "devsim/testing/device_test_support.h"
#include "service/testing/running_service_fixture.h"
#include "test_data_home.h"

namespace configpaneltest {

// The value `name` of the still-image instance key `instance`; empty when
// it is missing.
std::string InstanceValue(const char* name, const std::string& instance = "0000");
// The big-endian number of `bytes` bytes at `offset` of the emulator's NVM
// block; -1 when the block cannot be read.
long NvmValue(const devsim::testing::RunningEmulator& emulator, size_t offset, size_t bytes = 2);

// The start of a command line that runs mk900-panel under /usr/bin/env
// (after any variables of the caller's own): the leak checker takes the Qt
// suppressions and records whole allocation stacks, as this program does,
// so that the functions the suppressions name appear in those stacks.
std::vector<std::string> PanelProgram();

// Where the NVM block keeps the sleep time (minutes, 2 bytes) and the
// flatbed scan count (4 bytes).
inline constexpr size_t kNvmSleepTime = 70;
inline constexpr size_t kNvmFlatbedScanCount = 12;

class PanelStackTest : public servicetest::RunningServiceTest {
 protected:
  PanelStackTest();
  void SetUp() override;
  void TearDown() override;

  TestDataHome data_home_{root_.path()};
};

}  // namespace configpaneltest
