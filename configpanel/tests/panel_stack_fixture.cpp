/*
 * Shared helpers and a fixture for the tests that run the whole panel stack. InstanceValue reads
 * the device-class instance, NvmValue reads the emulator's NVM, and PanelProgram gives the
 * environment and path for running mk900-panel. The fixture installs the configuration panel after
 * the base service setup and runs with elevated rights.
 */
#include "panel_stack_fixture.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "install.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/testing/program_run.h"
#include "qt_application.h"

namespace configpaneltest {

std::string InstanceValue(const char* name, const std::string& instance) {
  platform::RegKey key;
  std::string value;
  // If the instance key cannot be opened, the result is "".
  if (key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\" + instance) == ERROR_SUCCESS) {
    key.get_string(name, value);
  }
  return value;
}

long NvmValue(const devsim::testing::RunningEmulator& emulator, size_t offset, size_t bytes) {
  std::istringstream text(emulator.ctl("nvm").output);
  std::vector<int> block;
  // Each whitespace-separated token is one byte in hex.
  for (std::string byte; text >> byte;) block.push_back(std::stoi(byte, nullptr, 16));
  // -1 means the dump is shorter than offset + bytes.
  if (block.size() < offset + bytes) return -1;
  long value = 0;
  // The bytes are combined most significant first. For example, with bytes "12 34" at offset 0 and
  // 2 bytes, the result is 0x1234, which is 4660.
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | block[offset + i];
  return value;
}

std::vector<std::string> PanelProgram() {
  // The leading NAME=value entries are environment settings, so the list is meant to be run
  // through /usr/bin/env.
  return {"LSAN_OPTIONS=suppressions=" MK900_LSAN_SUPPRESSIONS_FILE, "ASAN_OPTIONS=fast_unwind_on_malloc=0",
          (platform::testing::build_bin_dir() / "mk900-panel").string()};
}

PanelStackTest::PanelStackTest() { TestApplication(); }

void PanelStackTest::SetUp() {
  RunningServiceTest::SetUp();
  // If the service failed to start, the install step is skipped.
  if (HasFatalFailure()) return;
  const mk900install::Result placed = mk900install::install_config_panel({});
  ASSERT_TRUE(placed.ok) << placed.error;
  setenv("MK900_ADMIN", "elevated", 1);
}

void PanelStackTest::TearDown() {
  // Cleared before the base teardown, so later tests do not inherit the elevated rights.
  unsetenv("MK900_ADMIN");
  RunningServiceTest::TearDown();
}

}  // namespace configpaneltest
