// The scanner object's life beside its COM object and the module: the live
// list, the reap of a dead client while the object is in a call, session
// events, a library without an export, the firmware check of the base
// class, and IDispatch.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/system_root.h"
#include "service/scan_state.h"
#include "service/testing/log_capture.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

// The id of a process that has ended.
LONG DeadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<LONG>(child);
}

using LifetimeTest = FaultLldTest;

TEST_F(LifetimeTest, ObjectsJoinAndLeaveTheLiveList) {
  platform::ComPtr<IQRMHAL> first = CreateScannerObject();
  platform::ComPtr<IQRMHAL> second = CreateScannerObject();
  EXPECT_EQ(module_.live(), (std::vector<IQRMHALScannerBase*>{ScannerOf(first.get()), ScannerOf(second.get())}));
  first.reset();
  EXPECT_EQ(module_.live(), (std::vector<IQRMHALScannerBase*>{ScannerOf(second.get())}));
  // The release asks for a sweep of the objects folder, which it leaves to
  // the module.
  EXPECT_EQ(module_.sweeps_asked(), 1);
}

TEST_F(LifetimeTest, ReapDuringTheObjectsOwnLockLeavesItUntilTheCallReturns) {
  Script({"0x48000004 out=3412000000000000"});
  platform::ComPtr<IQRMHAL> object = CreateScannerObject();
  ASSERT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  // The client named a process that has ended.
  platform::Variant pid{static_cast<ULONG>(DeadProcessId())};
  platform::Variant out;
  ASSERT_EQ(CallControl(object.get(), QRMHAL_CC_SET_PROCESS_ID, nullptr, pid.get(), out.get()).hr, S_OK);
  TakeCalls();

  // The lock reaps first and meets its own object, in the call: it stays.
  LONG status = 0;
  const int reaps = module_.reaps();
  EXPECT_EQ(object->LockScanner(pid.get()->lVal, &status, 0), S_OK);
  EXPECT_EQ(module_.reaps(), reaps + 1);
  ASSERT_NE(ScannerOf(object.get()), nullptr);
  // The same for the open word.
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  ASSERT_NE(ScannerOf(object.get()), nullptr);

  // Its read left the scan state set. Another client's open reaps first,
  // outside the dead client's calls: the scanner is unlocked, closed and
  // destroyed, the scan state it owned cleared, and the open goes ahead.
  ScanState::Instance().Set(ScannerOf(object.get()), pid.get()->lVal);
  platform::ComPtr<IQRMHAL> other = CreateScannerObject();
  TakeCalls();
  EXPECT_EQ(CallControl(other.get(), QRMHAL_CC_OPEN).hr, S_OK);
  EXPECT_EQ(ScannerOf(object.get()), nullptr);
  EXPECT_EQ(module_.live(), std::vector<IQRMHALScannerBase*>{ScannerOf(other.get())});
  EXPECT_FALSE(ScanState::Instance().InProgress());
  const std::string path = "\\\\?\\usb#vid_f4a1&pid_f900#FAULT#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"Control word=0x80000002 handle=1234 xml_in=null xml_out=0 in=null out=null",
                                      "Control word=0x80000005 handle=1234 xml_in=null xml_out=0 in=null out=null",
                                      "Control word=0x48000004 handle=0 xml_in=" + path + " xml_out=0 in=null out=8"}));
  // From then on every method answers E_FAIL and calls nothing, the reap
  // included.
  const int after = module_.reaps();
  BSTR xml = nullptr;
  EXPECT_EQ(object->LockScanner(1, &status, 0), E_FAIL);
  EXPECT_EQ(object->UnlockScanner(&status), E_FAIL);
  EXPECT_EQ(object->Control(QRMHAL_CC_OPEN, nullptr, &xml, pid.get(), out.get()), E_FAIL);
  EXPECT_EQ(object->Read(nullptr, nullptr, 6), E_FAIL);
  EXPECT_EQ(module_.reaps(), after);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(LifetimeTest, SessionEventsOfAClientScannerNeedADeviceHandle) {
  LogCapture log;
  platform::ComPtr<IQRMHAL> object = CreateScannerObject();
  CQRMHALScanner* scanner = ScannerOf(object.get());
  EXPECT_EQ(scanner->SessionStateChanged(0x8000), S_OK);
  EXPECT_TRUE(TakeCalls().empty());

  Script({"0x48000004 out=3412000000000000", "0x90000018 error=32771"});
  ASSERT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  TakeCalls();
  log.Take();
  EXPECT_EQ(scanner->SessionStateChanged(0x8000), QRMHAL_LLD_FAILED);
  EXPECT_EQ(TakeCalls(),
            std::vector<std::string>{"Control word=0x90000018 handle=1234 xml_in=null xml_out=0 in=00800000 out=null"});
  EXPECT_EQ(log.Take(), std::vector<std::string>{"1|ccSessionStateChanged Failed: \"<Result><ErrorCode>32771</"
                                                 "ErrorCode><Description>fault 32771</Description></Result>\""});
  Script({"0x90000018 noreply=1 ret=0"});
  EXPECT_EQ(scanner->SessionStateChanged(1), QRMHAL_LLD_FAILED);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"1|ccSessionStateChanged Failed: \"NULL\""});
  Script({});
  EXPECT_EQ(scanner->SessionStateChanged(0x8004), S_OK);
}

TEST_F(LifetimeTest, ALibraryWithoutReadIsNotUsed) {
  InstallLLD(fault_lld::kNoReadLibraryFile);
  LogCapture log;
  platform::ComPtr<IQRMHAL> object = CreateScannerObject();
  ASSERT_TRUE(object);
  EXPECT_FALSE(ScannerOf(object.get())->LibraryLoaded());
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"4|Attempting to load LLD named MK900LD.dll",
                                                  "1|Failed to import Read function, GetLastError=0x0000007F"}));
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, E_FAIL);
  EXPECT_TRUE(TakeCalls().empty());

  std::filesystem::remove(platform::SystemRoot::system_dir() / "libMK900LD.so");
  platform::ComPtr<IQRMHAL> without = CreateScannerObject();
  ASSERT_TRUE(without);
  EXPECT_EQ(log.Take().back(), "1|Failed to Load LLD Name: MK900LD.dll, GetLastError=0x0000007E");
}

TEST_F(LifetimeTest, FirmwareUpdateDueComparesTheVersionTexts) {
  struct Case {
    std::string current;
    std::string latest;
    bool due;
  };
  const Case cases[] = {{"1a05T1", "1.0502", true}, {"1a05T1", "1.0501", false}, {"2.0", "1.9", false}};
  NoParent parent;
  for (const Case& c : cases) {
    Script({"0x48000004 out=7700000000000000", "0xA000000B xml=<Scanner><HardwareSettings><FirmwareVersion>" +
                                                   c.current + "</FirmwareVersion><DefaultFirmwareVersion>" + c.latest +
                                                   "</DefaultFirmwareVersion></HardwareSettings></Scanner>"});
    CQRMHALScannerBase base(&parent, kFaultPath, kLLDName, u"MK900FW.exe", true);
    EXPECT_EQ(base.IsFirmwareUpdateDue(), c.due) << c.current << " " << c.latest;
    const std::vector<std::string> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], "Control word=0x80000005 handle=77 xml_in=null xml_out=0 in=null out=null");
  }
  CQRMHALScanner scanner(&parent, kFaultPath, kLLDName, u"MK900FW.exe", true);
  EXPECT_FALSE(scanner.IsFirmwareUpdateDue());
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(LifetimeTest, DispatchNamesTheMethodsOneToFour) {
  Script({"* xml=<R/>"});
  platform::ComPtr<IQRMHAL> object = CreateScannerObject();
  const char16_t* names[] = {u"LockScanner", u"UnlockScanner", u"Control", u"Read"};
  for (DISPID expected = 1; expected <= 4; ++expected) {
    LPCOLESTR name = names[expected - 1];
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, expected);
  }
  // Control through Invoke: the arguments last first, the XML output as
  // the result.
  VARIANT args[5];
  for (VARIANT& v : args) VariantInit(&v);
  args[4].vt = VT_I4, args[4].lVal = QRMHAL_CC_GET_SUPPORTED;
  DISPPARAMS params{args, nullptr, 5, 0};
  platform::Variant result;
  EXPECT_EQ(object->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, result.get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(result.type(), VT_BSTR);
  EXPECT_EQ(platform::bstr_view(result.get()->bstrVal), u"<R/>");
  args[4].vt = VT_BSTR;
  EXPECT_EQ(object->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), DISP_E_TYPEMISMATCH);
}

}  // namespace
}  // namespace servicetest
