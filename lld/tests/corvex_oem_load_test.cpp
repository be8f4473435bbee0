// Loading, counting and unloading the command driver through the binding,
// against the fake drivers in the root's system folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "binding_fixture.h"

namespace {

using lldtest::BindingTest;
using lldtest::Calls;

// The driver calls expected on a first load, with the device selected by vendor, product and
// serial; kStop is what the last release produces.
const Calls kStart = {"loaded", "SelectDevice usb:0xf4a1:0xf900:HVN90001234", "InitializeDriver", "InitializeScanner"};
const Calls kStop = {"TerminateDriver", "unloaded"};

// a is taken by value, so joining never changes kStop or kStart.
Calls Joined(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(BindingTest, CountsFurtherLoadsWithoutCallingTheDriverAndFreesItAtTheLastRelease) {
  UseFake("complete");
  ASSERT_TRUE(Load());
  EXPECT_EQ(TakeCalls(), kStart);
  EXPECT_TRUE(binding_.IsLoaded());
  EXPECT_EQ(binding_.GetReferenceCount(), 1);

  // Loads after the first only raise the count, and a reload on demand leaves it unchanged; none
  // of them reach the driver.
  EXPECT_TRUE(Load());
  EXPECT_EQ(binding_.GetReferenceCount(), 2);
  EXPECT_TRUE(Load(TRUE));  // an on-demand reload keeps the count
  EXPECT_EQ(binding_.GetReferenceCount(), 2);
  EXPECT_TRUE(TakeCalls().empty());

  // The first release only lowers the count, and the driver stays loaded until the count reaches
  // 0.
  EXPECT_TRUE(binding_.UnloadLLD(FALSE));
  EXPECT_TRUE(binding_.IsLoaded());
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(binding_.UnloadLLD(FALSE));
  EXPECT_FALSE(binding_.IsLoaded());
  EXPECT_EQ(binding_.GetReferenceCount(), 0);
  EXPECT_EQ(TakeCalls(), kStop);
  EXPECT_TRUE(binding_.UnloadLLD(FALSE));  // never below 0
  EXPECT_EQ(binding_.GetReferenceCount(), 0);
}

TEST_F(BindingTest, ForcedUnloadFreesTheDriverAndKeepsTheCount) {
  UseFake("complete");
  ASSERT_TRUE(Load() && Load() && Load());
  TakeCalls();
  // A forced unload stops the driver at once but keeps the count at 3.
  EXPECT_TRUE(binding_.UnloadLLD(TRUE));
  EXPECT_FALSE(binding_.IsLoaded());
  EXPECT_EQ(binding_.GetReferenceCount(), 3);
  EXPECT_EQ(TakeCalls(), kStop);
  // Operations fail as with no connection until a device object loads it again.
  ScannerAbilityEx inquiry{};
  EXPECT_FALSE(binding_.Inquiry(&inquiry));
  EXPECT_EQ(binding_.GetLastLLDError(), 0x8000u);
  // Load(TRUE) runs the full start sequence again and leaves the count at 3.
  EXPECT_TRUE(Load(TRUE));
  EXPECT_EQ(TakeCalls(), kStart);
  EXPECT_EQ(binding_.GetReferenceCount(), 3);
}

TEST_F(BindingTest, PendingReloadStartsTheDeviceAnew) {
  UseFake("complete");
  ASSERT_TRUE(Load());
  ASSERT_TRUE(binding_.Initialize());
  TakeCalls();
  binding_.SetReloadPending();
  // With a reload pending, this Load stops and restarts the driver and also counts as a load,
  // taking the count from 1 to 2.
  EXPECT_TRUE(Load());
  EXPECT_EQ(TakeCalls(), Joined(kStop, kStart));
  EXPECT_EQ(binding_.GetReferenceCount(), 2);
  EXPECT_FALSE(binding_.IsReloadPending());

  binding_.SetReloadPending();
  // ReloadLLD with a pending reload does the same stop and start. The count stays 2 and the open
  // count ends at 1.
  EXPECT_TRUE(binding_.ReloadLLD(path_, CCorvexOEM::kEngineFileName, mk900::kVendorId, mk900::kProductId, 0, 0, 1));
  EXPECT_EQ(TakeCalls(), Joined(kStop, kStart));
  EXPECT_EQ(binding_.GetReferenceCount(), 2);
  EXPECT_EQ(binding_.GetOpenCount(), 1);
  EXPECT_FALSE(binding_.IsReloadPending());
}

TEST_F(BindingTest, AbsentDeviceLoadsNothingAndLeavesTheWorkingDirectory) {
  UseFake("complete");
  const std::filesystem::path before = std::filesystem::current_path();
  present_.reset();
  // With no presence marker, and then with a default event, Load fails before the library is
  // loaded, since no call is logged.
  EXPECT_FALSE(Load());
  present_ = platform::Event();
  EXPECT_FALSE(Load());
  EXPECT_FALSE(binding_.IsLoaded());
  EXPECT_EQ(binding_.GetReferenceCount(), 0);
  EXPECT_TRUE(TakeCalls().empty());

  present_ = lldtest::MarkPresent(path_);
  ASSERT_TRUE(Load());
  // The successful load leaves the process's working directory as it was.
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(BindingTest, MissingDriverFileFailsTheLoad) {
  // No fake variant was chosen, so there is no driver file to load.
  EXPECT_FALSE(Load());
  EXPECT_FALSE(binding_.IsLoaded());
  EXPECT_EQ(binding_.GetReferenceCount(), 0);
  EXPECT_EQ(binding_.GetLastLLDError(), 0u);  // a load failure leaves the last error alone
}

TEST_F(BindingTest, MissingRequiredNameFreesTheLibraryUnused) {
  UseFake("no_required");
  EXPECT_FALSE(Load());
  EXPECT_FALSE(binding_.IsLoaded());
  // The library is loaded and freed again without any driver function being called.
  EXPECT_EQ(TakeCalls(), (Calls{"loaded", "unloaded"}));
}

TEST_F(BindingTest, SelectionFallsBackToTheSerialWithoutTrailingZeros) {
  UseFake("complete");
  const std::u16string padded = platform::to_utf16(mk900::interface_path("abc1200"));
  const std::u16string no_pid = u"\\\\?\\usb#vid_f4a1#abc#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // Selection first tries the serial upper-cased, then without its trailing zeros, then
  // lower-cased, and stops at the first one the fake accepts. When none is accepted, the load
  // fails after all three tries.
  const struct {
    std::u16string path;
    std::string accepted;
    bool loads;
    Calls selected;
  } cases[] = {
      {padded, "usb:0xf4a1:0xf900:ABC1200", true, {"usb:0xf4a1:0xf900:ABC1200"}},
      {padded, "usb:0xf4a1:0xf900:ABC12", true, {"usb:0xf4a1:0xf900:ABC1200", "usb:0xf4a1:0xf900:ABC12"}},
      {padded,
       "usb:0xf4a1:0xf900:abc12",
       true,
       {"usb:0xf4a1:0xf900:ABC1200", "usb:0xf4a1:0xf900:ABC12", "usb:0xf4a1:0xf900:abc12"}},
      {padded,
       "usb:0xf4a1:0xf900:XYZ",
       false,
       {"usb:0xf4a1:0xf900:ABC1200", "usb:0xf4a1:0xf900:ABC12", "usb:0xf4a1:0xf900:abc12"}},
      // Without "pid_" the device is selected by its ids alone.
      {no_pid, "usb:0xf4a1:0xf900:", true, {"usb:0xf4a1:0xf900:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accepted);
    const platform::Event present = lldtest::MarkPresent(c.path);
    Configure({"accept=" + c.accepted});
    EXPECT_EQ(Load(c.path), c.loads ? TRUE : FALSE);
    Calls selected;
    bool terminated = false;
    for (const std::string& call : TakeCalls()) {
      // 13 is the length of "SelectDevice ", so only the selector text is kept.
      if (call.rfind("SelectDevice ", 0) == 0) selected.push_back(call.substr(13));
      terminated = terminated || call == "TerminateDriver";
    }
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(binding_.IsLoaded(), c.loads);
    EXPECT_EQ(terminated, !c.loads);  // a device found but not started is terminated
    binding_.UnloadLLD(FALSE);
    TakeCalls();
  }
}

}  // namespace
