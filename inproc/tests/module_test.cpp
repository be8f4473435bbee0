// The library as a COM server: its exports and file version, its
// registration per machine and per user, activation through the class the
// service names in the device-class key, the faces and aggregation, and
// the unloading of the library once nothing holds it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "inproc_fixture.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/outer_unknown.h"
#include "platform/testing/program_run.h"
#include "platform/testing/server_library.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"
#include "service/service_instance.h"

namespace inproctest {
namespace {

TEST(InProcLibrary, ExportsTheFiveServerEntriesAndCarriesItsFileVersion) {
  platform::testing::check_server_exports(kInProcLibraryFile, platform::FileVersion{1, 0, 0, 1});
}

// Every key and value a registration writes below `classes` for the
// library file `module`.
std::vector<std::string> RegisteredKeys(const std::string& classes, const std::string& module) {
  // Each entry is either a key path or a path followed by '|' and name=data for a value, with '@'
  // naming the default value.
  const std::string app_id = classes + "\\AppID";
  const std::string clsid = classes + "\\CLSID\\{1F7157E7-7D58-42c5-B3F4-3DA68574BAD5}";
  const std::string prog_id = classes + "\\QRMHALMK900InProc.QRMHALMK900InProc";
  const std::string type_lib = classes + "\\TypeLib\\{59137944-B432-4ef7-A327-2B358CDF4C46}";
  // HELPDIR holds the module's folder: everything before its last '/', or the whole string when
  // there is none, because rfind's npos makes substr take all of it.
  const std::string folder = module.substr(0, module.rfind('/'));
  return {
      app_id,
      app_id + "\\MK900IP.DLL",
      app_id + "\\MK900IP.DLL|AppID={8DCA663A-3F07-44c7-BCC8-C06503F1E3CC}",
      app_id + "\\{8DCA663A-3F07-44c7-BCC8-C06503F1E3CC}",
      app_id + "\\{8DCA663A-3F07-44c7-BCC8-C06503F1E3CC}|@=MK900IP",
      classes + "\\CLSID",
      clsid,
      clsid + "|@=QRMHALMK900InProc Class",
      clsid + "\\Implemented Categories",
      clsid + "\\Implemented Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}",
      clsid + "\\InprocServer32",
      clsid + "\\InprocServer32|@=" + module,
      clsid + "\\InprocServer32|ThreadingModel=Both",
      clsid + "\\ProgID",
      clsid + "\\ProgID|@=QRMHALMK900InProc.QRMHALMK900InProc.1",
      clsid + "\\Programmable",
      clsid + "\\TypeLib",
      clsid + "\\TypeLib|@={59137944-B432-4ef7-A327-2B358CDF4C46}",
      clsid + "\\VersionIndependentProgID",
      clsid + "\\VersionIndependentProgID|@=QRMHALMK900InProc.QRMHALMK900InProc",
      prog_id,
      prog_id + "|@=QRMHALMK900InProc Class",
      prog_id + "\\CLSID",
      prog_id + "\\CLSID|@={1F7157E7-7D58-42c5-B3F4-3DA68574BAD5}",
      prog_id + "\\CurVer",
      prog_id + "\\CurVer|@=QRMHALMK900InProc.QRMHALMK900InProc.1",
      prog_id + ".1",
      prog_id + ".1|@=QRMHALMK900InProc Class",
      prog_id + ".1\\CLSID",
      prog_id + ".1\\CLSID|@={1F7157E7-7D58-42c5-B3F4-3DA68574BAD5}",
      classes + "\\TypeLib",
      type_lib,
      type_lib + "\\1.0",
      type_lib + "\\1.0|@=QRMHALMK900InProc 1.0 Type Library",
      type_lib + "\\1.0\\0",
      type_lib + "\\1.0\\0\\win64",
      type_lib + "\\1.0\\0\\win64|@=" + module,
      type_lib + "\\1.0\\FLAGS",
      type_lib + "\\1.0\\FLAGS|@=0",
      type_lib + "\\1.0\\HELPDIR",
      type_lib + "\\1.0\\HELPDIR|@=" + folder,
  };
}

// Hands the library file and the expected-key list to ServerRegistrationTest, whose checks the
// three tests below run.
class InProcRegistration : public platform::testing::ServerRegistrationTest {
 protected:
  InProcRegistration() : ServerRegistrationTest(kInProcLibraryFile, &RegisteredKeys) {}
};

TEST_F(InProcRegistration, PerMachineAndBackWithTheServerEntries) { CheckPerMachine(); }
TEST_F(InProcRegistration, InstallWithALongerCommandLineRegistersForTheMachine) {
  CheckLongerCommandLineIsPerMachine();
}
TEST_F(InProcRegistration, InstallForUserRegistersPerUserFromThenOn) { CheckUserIsPerUserFromThenOn(); }

}  // namespace
}  // namespace inproctest

namespace inproctest {
namespace {

// The class the service wrote into the device-class key, as a CLSID.
CLSID InProcClassOfTheKey() {
  // Reads INPROC_CLSID from the device-class key for instance 0000 under HKEY_LOCAL_MACHINE;
  // failures are only recorded, and text that does not parse gives a value-initialised GUID.
  platform::RegKey key;
  std::string text;
  EXPECT_EQ(key.open(HKEY_LOCAL_MACHINE, platform::to_utf8(mk900service::kDeviceKeyPrefix) + "0000"), ERROR_SUCCESS);
  EXPECT_EQ(key.get_string("INPROC_CLSID", text), ERROR_SUCCESS);
  return platform::parse_guid(text).value_or(GUID{});
}

// True while the process has the library file loaded, shown by its path being known.
bool LibraryLoaded() { return !platform::loaded_module_path(kInProcLibraryFile).empty(); }

class InProcActivation : public InProcServiceTest {};

// Activates the class named in the key, then checks interface identity, the module faces, the
// configuration plug-in path and aggregation, releasing hal last.
TEST_F(InProcActivation, TheKeysClassAnswersItsFacesAndAggregates) {
  const CLSID clsid = InProcClassOfTheKey();
  platform::ComPtr<IQRMHAL> hal;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQRMHAL, hal.put_void()), S_OK);
  EXPECT_TRUE(LibraryLoaded());
  // IUnknown, IDispatch and IQRMHAL must give back the very pointer hal holds, which keeps COM
  // identity for the IUnknown comparison.
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_IQRMHAL}) {
    platform::ComPtr<IUnknown> face;
    EXPECT_EQ(hal->QueryInterface(*iid, face.put_void()), S_OK);
    EXPECT_EQ(face.get(), static_cast<IUnknown*>(hal.get()));
  }
  // The module faces need only exist; they may be pointers other than hal.
  for (const IID* iid : {&IID_IQRMModule, &IID_IQRMMemMgr, &IID_IQRMUIModule}) {
    platform::ComPtr<IUnknown> face;
    EXPECT_EQ(hal->QueryInterface(*iid, face.put_void()), S_OK);
    EXPECT_NE(face.get(), nullptr);
  }
  platform::ComPtr<IUnknown> none;
  // The object is not its own class factory.
  EXPECT_EQ(hal->QueryInterface(IID_IClassFactory, none.put_void()), E_NOINTERFACE);

  // The configuration plug-in's path in the library's folder.
  platform::ComPtr<IQRMUIModule> ui;
  ASSERT_EQ(hal->QueryInterface(IID_IQRMUIModule, ui.put_void()), S_OK);
  platform::Bstr path;
  EXPECT_EQ(ui->DLLPath(path.out()), S_OK);
  EXPECT_EQ(platform::to_utf8(path.view()), (platform::SystemRoot::system_dir() / kConfigPanelLibraryFile).string());
  ui.reset();

  // Aggregated: the faces count in the outer object.
  platform::testing::OuterUnknown outer;
  // Aggregation must ask for IUnknown; asking for IQRMHAL with an outer object gets
  // CLASS_E_NOAGGREGATION, as COM requires.
  EXPECT_EQ(CoCreateInstance(clsid, &outer, CLSCTX_INPROC_SERVER, IID_IQRMHAL, none.put_void()), CLASS_E_NOAGGREGATION);
  // The inner object's IUnknown goes into outer.inner_, so the outer object can hand out the
  // inner's faces.
  ASSERT_EQ(CoCreateInstance(clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, outer.inner_.put_void()), S_OK);
  platform::ComPtr<IQRMModule> module;
  ASSERT_EQ(outer.QueryInterface(IID_IQRMModule, module.put_void()), S_OK);
  EXPECT_EQ(outer.references_, 2u);
  platform::ComPtr<IUnknown> back;
  EXPECT_EQ(module->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
  // The module face's IUnknown query answers with the outer object, which shows that the inner
  // object delegates to it.
  EXPECT_EQ(back.get(), static_cast<IUnknown*>(&outer));
  // Faces are released before the inner object, and the inner object before hal, so no face
  // outlives the object it belongs to.
  back.reset();
  module.reset();
  outer.inner_.reset();

  hal.reset();
}

// The unload and reload run in a child process of their own without leak
// detection: the support library's process-wide singletons (log holder,
// sink state) are never freed, so every library that carries it leaves
// them behind when it is unloaded.
constexpr char kUnloadChild[] = "MK900_INPROC_UNLOAD_CHILD";

class InProcUnload : public platform::testing::RootTest {};

// Reruns this test program with a filter that selects only InProcUnloadChild, with kUnloadChild
// set and leak detection off in its environment; the variables are removed again so later tests in
// this process do not see them.
TEST_F(InProcUnload, TheLibraryGoesWhenUnusedAndComesBackWithTheNextActivation) {
  platform::testing::install_server_library(kInProcLibraryFile);
  if (HasFatalFailure()) return;
  ::setenv(kUnloadChild, "1", 1);
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  const platform::testing::ProgramResult child =
      platform::testing::run_program(platform::program_path().string(), {"--gtest_filter=InProcUnloadChild.*"});
  ::unsetenv(kUnloadChild);
  ::unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(child.exit_code, 0) << child.output << child.errors;
  // Checks that the child ran exactly one test and passed it, rather than merely skipping it.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// The child's half, in the root its parent prepared.
TEST(InProcUnloadChild, Cycle) {
  // Without kUnloadChild in the environment the test is skipped, so a normal run passes over it.
  if (!::getenv(kUnloadChild)) GTEST_SKIP() << "run by InProcUnload";
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  platform::ComPtr<IQRMHAL> hal;
  ASSERT_EQ(CoCreateInstance(CLSID_QRMHALMK900InProc, nullptr, CLSCTX_INPROC_SERVER, IID_IQRMHAL, hal.put_void()),
            S_OK);
  ASSERT_TRUE(LibraryLoaded());
  {
    // A second load of the library gives this test DllCanUnloadNow; the block frees that load, so
    // only COM's hold on the library is left when CoFreeUnusedLibraries runs.
    const platform::Module library = platform::Module::load(platform::SystemRoot::system_dir(), kInProcLibraryFile);
    auto* can_unload = library.function<HRESULT()>("DllCanUnloadNow");
    // S_FALSE while hal holds an object, S_OK once it is released.
    EXPECT_EQ(can_unload(), S_FALSE);
    hal.reset();
    EXPECT_EQ(can_unload(), S_OK);
  }
  CoFreeUnusedLibraries();
  EXPECT_FALSE(LibraryLoaded());
  ASSERT_EQ(CoCreateInstance(CLSID_QRMHALMK900InProc, nullptr, CLSCTX_INPROC_SERVER, IID_IQRMHAL, hal.put_void()),
            S_OK);
  EXPECT_TRUE(LibraryLoaded());
  // A GET_SCANNERS control on the reloaded library shows that it works after coming back.
  EXPECT_EQ(CallControl(*hal.get(), QRMHAL_CC_GET_SCANNERS).hr, S_OK);
  hal.reset();
  // A second cycle shows the reloaded library can itself be unloaded again.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(LibraryLoaded());
  CoUninitialize();
}

}  // namespace
}  // namespace inproctest
