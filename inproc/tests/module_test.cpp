// The library as a COM server: its exports and file version, its
// registration per machine and per user, activation through the class the
// service names in the device-class key, the faces and aggregation, and
// the unloading of the library once nothing holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "inproc_fixture.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/testing/program_run.h"
#include "platform/testing/registry_dump.h"
#include "platform/testing/temp_root.h"

namespace inproctest {
namespace {

using platform::testing::dump_registry;

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(InProcLibrary, ExportsTheFiveServerEntriesAndCarriesItsFileVersion) {
  const std::string library = (platform::testing::build_lib_dir() / kInProcLibraryFile).string();
  const platform::testing::ProgramResult nm =
      platform::testing::run_program("/usr/bin/nm", {"-D", "--defined-only", library});
  ASSERT_EQ(nm.exit_code, 0) << nm.errors;
  std::set<std::string> names;
  for (size_t start = 0, end; start < nm.output.size(); start = end + 1) {
    end = nm.output.find('\n', start);
    if (end == std::string::npos) end = nm.output.size();
    const std::string line = nm.output.substr(start, end - start);
    if (!line.empty()) names.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall", "DllRegisterServer",
                                          "DllUnregisterServer"}));
  EXPECT_EQ(platform::read_file_version(library), (platform::FileVersion{1, 0, 0, 1}));
}

// Every key and value a registration writes below `classes` for the
// library file `module`.
std::vector<std::string> RegisteredKeys(const std::string& classes, const std::string& module) {
  const std::string app_id = classes + "\\AppID";
  const std::string clsid = classes + "\\CLSID\\{1F7157E7-7D58-42c5-B3F4-3DA68574BAD5}";
  const std::string prog_id = classes + "\\QRMHALMK900InProc.QRMHALMK900InProc";
  const std::string type_lib = classes + "\\TypeLib\\{59137944-B432-4ef7-A327-2B358CDF4C46}";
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

// What unregistration leaves: the shared keys themselves.
std::vector<std::string> KeptKeys(const std::string& classes) {
  return {classes + "\\AppID", classes + "\\CLSID", classes + "\\TypeLib"};
}

class InProcRegistration : public platform::testing::RootTest {
 protected:
  void SetUp() override {
    library_ = platform::Module::load(platform::testing::build_lib_dir(), kInProcLibraryFile);
    ASSERT_TRUE(library_);
    module_ = library_.path().string();
  }
  HRESULT Install(BOOL install, const char16_t* command) {
    return library_.function<HRESULT(BOOL, LPCOLESTR)>("DllInstall")(install, command);
  }
  HRESULT Call(const char* function) { return library_.function<HRESULT()>(function)(); }

  platform::Module library_;
  std::string module_;
};

// Each test runs in a process of its own: per-user registration, once on,
// stays on for the process.
TEST_F(InProcRegistration, PerMachineAndBackWithTheServerEntries) {
  const std::string classes = "SOFTWARE\\Classes";
  EXPECT_EQ(Call("DllRegisterServer"), S_OK);
  EXPECT_EQ(Sorted(dump_registry(HKEY_LOCAL_MACHINE, classes)), Sorted(RegisteredKeys(classes, module_)));
  EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
  EXPECT_EQ(Sorted(dump_registry(HKEY_LOCAL_MACHINE, classes)), Sorted(KeptKeys(classes)));
}

TEST_F(InProcRegistration, InstallWithALongerCommandLineRegistersForTheMachine) {
  const std::string classes = "SOFTWARE\\Classes";
  EXPECT_EQ(Install(TRUE, u"users"), S_OK);
  EXPECT_EQ(Sorted(dump_registry(HKEY_LOCAL_MACHINE, classes)), Sorted(RegisteredKeys(classes, module_)));
  EXPECT_TRUE(dump_registry(HKEY_CURRENT_USER, "Software\\Classes").empty());
  EXPECT_EQ(Install(FALSE, u"user-"), S_OK);
  EXPECT_EQ(Sorted(dump_registry(HKEY_LOCAL_MACHINE, classes)), Sorted(KeptKeys(classes)));
}

TEST_F(InProcRegistration, InstallForUserRegistersPerUserFromThenOn) {
  const std::string classes = "Software\\Classes";
  EXPECT_EQ(Install(TRUE, u"USER"), S_OK);
  EXPECT_EQ(Sorted(dump_registry(HKEY_CURRENT_USER, classes)), Sorted(RegisteredKeys(classes, module_)));
  EXPECT_TRUE(dump_registry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID").empty());
  // Still per user without the command line.
  EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
  EXPECT_EQ(Sorted(dump_registry(HKEY_CURRENT_USER, classes)), Sorted(KeptKeys(classes)));
}

}  // namespace
}  // namespace inproctest
