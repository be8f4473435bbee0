/*
 * Builds the out-of-process fixtures. SetUp layers the base fixture's root, the marshal table and
 * a multithreaded apartment, then installs the host and points it at the fault driver's device.
 * TearDown leaves the apartment, clears the device variable and waits for the host to exit. The
 * emulator fixture installs for the emulator's interface and repoints the host.
 */
#include "hal_host_fixture.h"

#include <cstdlib>

#include "hal_test_host/hal_test_host.h"
#include "install.h"
#include "platform/com.h"

namespace servicetest {

void HalHostTest::SetUp() {
  FaultLldTest::SetUp();
  platform::register_marshal_table(kQRMHALMarshalTable);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  InstallHost();
  ServeDevice(platform::to_utf8(kFaultPath));
}

void HalHostTest::TearDown() {
  CoUninitialize();
  ::unsetenv(kHalTestHostDeviceVariable);
  WaitForHostEnd();
}

platform::ComPtr<IQRMHAL> HalHostTest::CreateHostObject() {
  platform::ComPtr<IQRMHAL> object;
  // CLSCTX_LOCAL_SERVER makes the object live in the host process, so every call crosses the
  // marshal table registered in SetUp.
  const HRESULT hr = CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void());
  EXPECT_EQ(hr, S_OK);
  return object;
}

void EmulatorHostTest::SetUp() {
  HalHostTest::SetUp();
  ASSERT_TRUE(emulator_.started());
  mk900install::Options options;
  options.interface_path = emulator_.path();
  const mk900install::Result installed = mk900install::install(options);
  ASSERT_TRUE(installed.ok) << installed.error;
  ServeDevice(emulator_.path());
}

}  // namespace servicetest
