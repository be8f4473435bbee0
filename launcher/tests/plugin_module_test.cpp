// The plug-in library as a COM server: its exports and file version, its
// registration per machine and per user and the rollback of a failed one,
// its class object and its lock count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/hardware_interface.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/system_root.h"
#include "platform/testing/registry_dump.h"
#include "platform/testing/server_library.h"
#include "platform/testing/temp_root.h"
#include "ql4hal_module.h"

namespace {

using platform::testing::dump_registry;

constexpr char kLibraryFile[] = "libQLMK900.so";

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(PluginLibrary, ExportsTheFiveServerEntriesAndCarriesItsFileVersion) {
  platform::testing::check_server_exports(kLibraryFile, platform::FileVersion{1, 0, 0, 1});
}

// Every key and value a registration writes below `classes` for the
// library file `module`.
std::vector<std::string> RegisteredKeys(const std::string& classes, const std::string& module) {
  const std::string app_id = classes + "\\AppID";
  const std::string clsid = classes + "\\CLSID\\{01374A39-52F6-4686-BF5B-123406380A82}";
  const std::string prog_id = classes + "\\ZelQL4.Hardware.MK900";
  const std::string type_lib = classes + "\\TypeLib\\{B121F9E1-3DB9-4F9C-A9BE-6D8A36F97F9E}";
  const std::string folder = module.substr(0, module.rfind('/'));
  return {
      app_id,
      app_id + "\\QLMK900.DLL",
      app_id + "\\QLMK900.DLL|AppID={5509FDBE-15FF-4bb2-A91C-53EDB9918D3CE}",
      app_id + "\\{5509FDBE-15FF-4bb2-A91C-53EDB9918D3CE}",
      app_id + "\\{5509FDBE-15FF-4bb2-A91C-53EDB9918D3CE}|@=QLMK900",
      classes + "\\CLSID",
      clsid,
      clsid + "|@=Scanner_MK900 Class",
      clsid + "\\Implemented Categories",
      clsid + "\\Implemented Categories\\{7E8EE208-5384-4bcf-8DA0-5F4ECA43D2A0}",
      clsid + "\\InprocServer32",
      clsid + "\\InprocServer32|@=" + module,
      clsid + "\\InprocServer32|ThreadingModel=Apartment",
      clsid + "\\ProgID",
      clsid + "\\ProgID|@=ZelQL4.Hardware.MK900.1",
      clsid + "\\TypeLib",
      clsid + "\\TypeLib|@={B121F9E1-3DB9-4f9c-A9BE-6D8A36F97F9E}",
      clsid + "\\VersionIndependentProgID",
      clsid + "\\VersionIndependentProgID|@=ZelQL4.Hardware.MK900",
      prog_id,
      prog_id + "|@=Scanner_MK900 Class",
      prog_id + "\\CLSID",
      prog_id + "\\CLSID|@={01374A39-52F6-4686-BF5B-123406380A82}",
      prog_id + "\\CurVer",
      prog_id + "\\CurVer|@=ZelQL4.Hardware.MK900.1",
      prog_id + ".1",
      prog_id + ".1|@=Scanner_MK900 Class",
      prog_id + ".1\\CLSID",
      prog_id + ".1\\CLSID|@={01374A39-52F6-4686-BF5B-123406380A82}",
      classes + "\\TypeLib",
      type_lib,
      type_lib + "\\1.0",
      type_lib + "\\1.0|@=MK900QL4HAL 1.0 Type Library",
      type_lib + "\\1.0\\0",
      type_lib + "\\1.0\\0\\win64",
      type_lib + "\\1.0\\0\\win64|@=" + module,
      type_lib + "\\1.0\\FLAGS",
      type_lib + "\\1.0\\FLAGS|@=0",
      type_lib + "\\1.0\\HELPDIR",
      type_lib + "\\1.0\\HELPDIR|@=" + folder,
  };
}

constexpr char kMachineClasses[] = "SOFTWARE\\Classes";

class PluginRegistration : public platform::testing::ServerRegistrationTest {
 protected:
  PluginRegistration() : ServerRegistrationTest(kLibraryFile, &RegisteredKeys) {}
};

TEST_F(PluginRegistration, PerMachineAndBackWithTheServerEntries) { CheckPerMachine(); }
TEST_F(PluginRegistration, InstallWithALongerCommandLineRegistersForTheMachine) {
  CheckLongerCommandLineIsPerMachine();
}
TEST_F(PluginRegistration, InstallForUserRegistersPerUserFromThenOn) { CheckUserIsPerUserFromThenOn(); }

// The library's path cannot be told: the class step refuses before it
// writes anything. Registration alone leaves the application identity;
// installing takes it back.
class PluginModule : public platform::testing::RootTest {};

TEST_F(PluginModule, AFailedInstallLeavesNoKeysOfEitherScript) {
  const CQL4HALModule::ModulePath nowhere = [] { return std::filesystem::path(); };
  EXPECT_EQ(QL4HALModule().RegisterServer(nowhere), platform::kRegistrarUnknownReplacement);
  const std::string app_id = std::string(kMachineClasses) + "\\AppID";
  EXPECT_EQ(
      Sorted(dump_registry(HKEY_LOCAL_MACHINE, kMachineClasses)),
      Sorted({app_id, app_id + "\\QLMK900.DLL", app_id + "\\QLMK900.DLL|AppID={5509FDBE-15FF-4bb2-A91C-53EDB9918D3CE}",
              app_id + "\\{5509FDBE-15FF-4bb2-A91C-53EDB9918D3CE}",
              app_id + "\\{5509FDBE-15FF-4bb2-A91C-53EDB9918D3CE}|@=QLMK900"}));

  EXPECT_EQ(QL4HALModule().Install(TRUE, nullptr, nowhere), platform::kRegistrarUnknownReplacement);
  EXPECT_EQ(dump_registry(HKEY_LOCAL_MACHINE, kMachineClasses), std::vector<std::string>{app_id});
}

// The library's one class object, as activation gets it from the
// registration: another class is not available, and a live object or a
// locked class object keeps the library loaded. Activation keeps the
// library for the rest of the process: an object binds the support
// library's process-wide log state, which an unloaded library would leave
// behind.
class PluginActivation : public platform::testing::RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(PluginActivation, TheClassObjectKeepsTheLibraryWhileItIsUsed) {
  platform::testing::install_server_library(kLibraryFile);
  if (HasFatalFailure()) return;
  platform::ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Scanner_MK900, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
            S_OK);
  const platform::Module library = platform::Module::load(platform::SystemRoot::system_dir(), kLibraryFile);
  ASSERT_TRUE(library);
  auto* get_class_object = library.function<DllGetClassObjectFunction>("DllGetClassObject");
  auto* can_unload = library.function<HRESULT()>("DllCanUnloadNow");
  platform::ComPtr<IClassFactory> other;
  EXPECT_EQ(get_class_object(IID_IHardwareInterface, IID_IClassFactory, other.put_void()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(other);
  EXPECT_EQ(can_unload(), S_OK);

  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(can_unload(), S_OK);

  platform::ComPtr<IHardwareInterface> scanner;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IHardwareInterface, scanner.put_void()), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);
  scanner.reset();
  EXPECT_EQ(can_unload(), S_OK);
}

}  // namespace
