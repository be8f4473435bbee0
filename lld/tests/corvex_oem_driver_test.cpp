// The binding with the real command driver, installed in the root's system
// folder, against an emulated MK900.
#include <gtest/gtest.h>

#include <cstring>

#include "binding_fixture.h"
#include "devsim/testing/device_test_support.h"
#include "install.h"

namespace {

using lldtest::BindingTest;

// Each of the three rounds loads, initialises and queries the installed driver and then unloads
// it. A driver that cannot start again after its own unload therefore fails a later round.
TEST_F(BindingTest, TheInstalledDriverStartsTheEmulatedScannerAgainAndAgain) {
  devsim::testing::RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  mk900install::Options options;
  // The installer is given the emulator's interface path, which each later Load uses too.
  options.interface_path = emulator.path();
  const mk900install::Result installed = mk900install::install(options);
  ASSERT_TRUE(installed.ok) << installed.error;

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Load(platform::to_utf16(emulator.path())));
    ASSERT_TRUE(binding_.Initialize());
    ScannerAbilityEx inquiry{};
    EXPECT_TRUE(binding_.Inquiry(&inquiry));
    EXPECT_NE(inquiry.ScannerCapability, 0u);
    NvmData nvm{};
    EXPECT_TRUE(binding_.ReadNVRAM(&nvm));
    // The serial read through ReadNVRAM must match the emulator's first unit byte for byte.
    EXPECT_EQ(std::memcmp(nvm.SN, mk900::kSerialUnit1.data(), mk900::kSerialUnit1.size()), 0);
    ButtonStatus buttons{};
    EXPECT_TRUE(binding_.PollButtons(&buttons));
    EXPECT_TRUE(binding_.UnloadLLD(FALSE));
    EXPECT_FALSE(binding_.IsLoaded());
  }
}

}  // namespace
