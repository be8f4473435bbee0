// The scanner object's lock and unlock against the fault-injecting driver,
// and its life without a library.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system_root.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

using LockTest = FaultLldTest;

TEST_F(LockTest, LockAndUnlockTable) {
  platform::ComPtr<IQRMHAL> object = CreateScannerObject();
  ASSERT_TRUE(object);
  // Drains the calls made while the object was created, so later checks see only the lock and
  // unlock calls.
  TakeCalls();
  LONG status = 7;
  // Argument checks come before any driver call: a zero owner or a null status is refused, the
  // status stays 7 and nothing is recorded.
  EXPECT_EQ(object->LockScanner(0, &status, 100), E_INVALIDARG);
  EXPECT_EQ(object->LockScanner(42, nullptr, 100), E_INVALIDARG);
  EXPECT_EQ(object->UnlockScanner(nullptr), E_INVALIDARG);
  EXPECT_EQ(status, 7);
  EXPECT_TRUE(TakeCalls().empty());

  // Not locked: an unlock calls nothing.
  EXPECT_EQ(object->UnlockScanner(&status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(TakeCalls().empty());

  status = 7;
  // The first lock makes exactly one Control call to the driver, sets the status to 0 and records
  // owner 42.
  EXPECT_EQ(object->LockScanner(42, &status, 300), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"Control word=0x90000001 handle=0 xml_in=null xml_out=0 in=2C010000 out=null"}));
  EXPECT_EQ(ScannerOf(object.get())->GetOwnerPID(), 42);
  // A second lock only changes the owner.
  EXPECT_EQ(object->LockScanner(43, &status, 300), S_OK);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(ScannerOf(object.get())->GetOwnerPID(), 43);

  // A failed unlock still leaves the scanner unlocked.
  Script({"0x80000002 error=32775"});
  EXPECT_EQ(object->UnlockScanner(&status), E_FAIL);
  EXPECT_FALSE(ScannerOf(object.get())->IsLocked());
  EXPECT_EQ(TakeCalls().size(), 1u);
}

TEST_F(LockTest, LockFailuresByErrorCode) {
  struct Case {
    std::string script;
    HRESULT expected;
  };
  const Case cases[] = {
      {"0x90000001 error=32776", QRMHAL_BUSY},
      {"0x90000001 error=32777", E_FAIL},
      {"0x90000001 error=32768", E_FAIL},
      {"0x90000001 error=32776 badreply=1", E_FAIL},
      {"0x90000001 error=32776 noreply=1", E_FAIL},
      // Any non-zero answer is success.
      {"0x90000001 ret=32778", S_OK},
  };
  // Each case gets a fresh object, so a lock taken in one case cannot carry over; the status is
  // zeroed whatever the result, and only S_OK leaves the scanner locked.
  for (const Case& c : cases) {
    platform::ComPtr<IQRMHAL> object = CreateScannerObject();
    Script({c.script});
    LONG status = 5;
    EXPECT_EQ(object->LockScanner(42, &status, 0), c.expected) << c.script;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ScannerOf(object.get())->IsLocked(), c.expected == S_OK) << c.script;
  }
}

TEST_F(LockTest, WithoutLibraryTheObjectExistsAndLockingFails) {
  // With the driver library gone the object is still created, but lock, unlock and both Control
  // codes fail with E_FAIL; the lock still zeroes the status.
  std::filesystem::remove(platform::SystemRoot::system_dir() / "libMK900LD.so");
  platform::ComPtr<IQRMHAL> object = CreateScannerObject();
  ASSERT_TRUE(object);
  LONG status = 5;
  EXPECT_EQ(object->LockScanner(42, &status, 0), E_FAIL);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(object->UnlockScanner(&status), E_FAIL);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_GET_SUPPORTED).hr, E_FAIL);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, E_FAIL);
}

}  // namespace
}  // namespace servicetest
