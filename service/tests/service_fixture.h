// Fixtures of the scanner-object tests: a test root with a low-level driver
// in its system folder (the fault-injecting one or the real one over the
// emulator), the stand-in module, and the scanner's COM object.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devsim/testing/device_test_support.h"
#include "fault_lld/fault_lld.h"
#include "mk900/qrmhal.h"
#include "platform/com_ptr.h"
#include "platform/event.h"
#include "platform/testing/temp_root.h"
#include "service/hal_scanner_object.h"
#include "stand_in_module.h"

namespace servicetest {

using ScannerObject = CHALScannnerT<CQRMHALScanner>;

// The path the fault driver's tests use as the scanner's symbolic name.
inline constexpr char16_t kFaultPath[] = u"\\\\?\\usb#vid_f4a1&pid_f900#FAULT#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// The parent of a scanner made outside a COM object.
class NoParent final : public IHALScannerParent {
 public:
  void ReleaseScanner() override {}
  void ReapDeadClients() override {}
  void DisableButtonPolling(IQRMHALScannerBase*, LONG) override {}
  void EnableButtonPolling(IQRMHALScannerBase*) override {}
  LONG CallsInProgress() const override { return 0; }
  bool ClientHoldsDevice() override { return false; }
};

// Copies the build's library `file` into the root's system folder as the
// low-level driver.
void InstallLLD(const std::string& file);

// A new COM object of the scanner through its creation path; null on
// failure.
platform::ComPtr<IQRMHAL> CreateScannerObject();
// The scanner behind an object made by CreateScannerObject.
CQRMHALScanner* ScannerOf(IQRMHAL* object);

// One Control call with owned arguments.
struct ControlCall {
  HRESULT hr = E_UNEXPECTED;
  platform::Bstr xml_out;
};
ControlCall CallControl(IQRMHAL* object, LONG code, const char16_t* xml_in, VARIANT* in, VARIANT* out);
ControlCall CallControl(IQRMHAL* object, LONG code, const char16_t* xml_in = nullptr);

class FaultLldTest : public platform::testing::RootTest {
 protected:
  void SetUp() override { InstallLLD(fault_lld::kLibraryFile); }

  // Replaces the fault driver's script.
  void Script(const std::vector<std::string>& lines);
  // The fault driver's calls so far; the record starts anew.
  std::vector<std::string> TakeCalls();

  StandInModule module_{kFaultPath};
};

// A test root with mk900-devsim running, the system installed for it (the
// real low-level driver and command driver in the system folder) and the
// device marked present, as the service keeps it. The low-level driver stays
// loaded for the rest of the process, as the service's own scanner keeps it
// for the service's life, and scanner objects load and unload it on top:
// unloaded by its host, the library loses its process-wide objects.
class EmulatorServiceTest : public platform::testing::RootTest {
 protected:
  void SetUp() override;

  devsim::testing::RunningEmulator emulator_;
  std::u16string path_;
  platform::Event present_;
  std::optional<StandInModule> module_;
};

}  // namespace servicetest
