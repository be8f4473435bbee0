// Registration by the service program itself: copies of MK900HS under an
// instance's name in the test root's Windows folder, run with each switch,
// checked in the root's registry and in the service manager's database.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/caller_identity.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/registry_dump.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace {

namespace fs = std::filesystem;
using platform::RegKey;

// The device class key; an instance number such as "0000" is appended to it.
constexpr char kDeviceKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";
// The class and application ids that registration writes for digit 0, as listed in
// registered_classes.
constexpr char kClsid0[] = "{FDFED25A-E92D-44a8-A6F7-7DA9DB90DB25}";
constexpr char kAppId0[] = "{92AE975B-37B1-46c1-B992-C5A79598801D}";
constexpr char kServices[] = "SYSTEM\\CurrentControlSet\\Services\\";

using platform::testing::dump_registry;

std::string string_value(platform::RegRoot hive, const std::string& path, const std::string& name) {
  RegKey key;
  std::string text;
  if (key.open(hive, path, KEY_READ) != ERROR_SUCCESS || key.get_string(name, text) != ERROR_SUCCESS) return "<none>";
  return text;
}

class RegistrationTest : public platform::testing::RootTest {
 protected:
  void SetUp() override {
    std::string problem;
    // Stops before any write when the test root is not usable, with the reason as the message.
    ASSERT_TRUE(platform::SystemRoot::check(problem)) << problem;
    // The program loads the platform library from the root's system folder, so it is linked there
    // before any run.
    fs::create_hard_link(platform::testing::build_lib_dir() / "libmk900platform.so",
                         platform::SystemRoot::system_dir() / "libmk900platform.so");
    RegKey device;
    // Only instance 0000 gets a device key, holding FriendlyName alone; the tests for other
    // instances rely on their keys being absent.
    ASSERT_EQ(device.create(HKEY_LOCAL_MACHINE, std::string(kDeviceKey) + "0000"), ERROR_SUCCESS);
    device.set_string("FriendlyName", "Tarvo Pagemoor 900");
  }

  // The build's MK900HS as <Windows>/<name>, as the install places it.
  fs::path Install(const std::string& name) {
    // A hard link, so the installed program is the build's binary under the instance's file name.
    const fs::path program = platform::SystemRoot::windows_dir() / name;
    fs::create_hard_link(platform::testing::build_bin_dir() / "MK900HS", program);
    return program;
  }

  // Runs the program; its exit status, with the "exit code" line checked.
  int Run(const fs::path& program, const std::vector<std::string>& args, const char* exit_code) {
    // The status alone is not checked: the program's error output must also contain the matching
    // "exit code" line, e.g. "exit code 0x80070002\n" alongside status 2.
    const auto result = platform::testing::run_program(program.string(), args);
    EXPECT_NE(result.errors.find(std::string("exit code ") + exit_code + "\n"), std::string::npos) << result.errors;
    return result.exit_code;
  }

  // Every test starts with this copy installed; its name carries the instance 0000 and digit 0
  // that the expected keys below use.
  fs::path program_ = Install("MK900HS_0000_0.exe");
};

// What "RegServer" writes for digit 0 of instance 0000, below
// SOFTWARE\Classes.
std::vector<std::string> registered_classes(const fs::path& program) {
  // Each entry is a key path, or a key with "|name=value", in the order dump_registry lists them;
  // LocalServer32 holds the path of the program as it was run.
  const std::string c = "SOFTWARE\\Classes";
  const std::string clsid = c + "\\CLSID\\" + kClsid0;
  const std::string name = "QRMHALMK900Service.QRMHALMK900_0";
  return {
      c + "\\AppID",
      c + "\\AppID\\MK900HS_0000_0.EXE",
      c + "\\AppID\\MK900HS_0000_0.EXE|AppID=" + kAppId0,
      c + "\\AppID\\" + kAppId0,
      c + "\\AppID\\" + kAppId0 + "|@=MK900HS_0000_0",
      c + "\\CLSID",
      clsid,
      clsid + "|@=QRMHALMK900_0 Class",
      clsid + "|AppID=" + kAppId0,
      clsid + "\\Implemented Categories",
      clsid + "\\Implemented Categories\\{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}",
      clsid + "\\LocalServer32",
      clsid + "\\LocalServer32|@=" + program.string(),
      clsid + "\\ProgID",
      clsid + "\\ProgID|@=" + name + ".1",
      clsid + "\\TypeLib",
      clsid + "\\TypeLib|@={D47C5397-F195-43E8-B9C4-7CFD26EEB4F8}",
      clsid + "\\VersionIndependentProgID",
      clsid + "\\VersionIndependentProgID|@=" + name,
      c + "\\" + name,
      c + "\\" + name + "|@=QRMHALMK900_0 Class",
      c + "\\" + name + "\\CLSID",
      c + "\\" + name + "\\CLSID|@=" + kClsid0,
      c + "\\" + name + "\\CurVer",
      c + "\\" + name + "\\CurVer|@=" + name + ".1",
      c + "\\" + name + ".1",
      c + "\\" + name + ".1|@=QRMHALMK900_0 Class",
      c + "\\" + name + ".1\\CLSID",
      c + "\\" + name + ".1\\CLSID|@=" + kClsid0,
  };
}

// The nine values every registration writes into the device key.
std::vector<std::string> device_values(const std::string& instance) {
  // Each value is the key path with "|name=value"; STI_ESC is not a string and is listed as
  // <binary>.
  const std::string key = std::string(kDeviceKey) + instance;
  return {
      key + "|HAL_CLSID={FDFED25A-E92D-44A8-A6F7-7DA9DB90DB25}",
      key + "|INPROC_CLSID={1F7157E7-7D58-42c5-B3F4-3DA68574BAD5}",
      key + "|CONFIG_UI=MK900QP.dll",
      key + "|WIA_DRIVER=MK900WIAT.DLL",
      key + "|WIA_UI=MK900WUI.DLL",
      key + "|FIRMWARE_UPDATER=QRMFWUpd.exe",
      key + "|COLOR_QA=MonitorColorQA.xml",
      key + "|STI_ESC=<binary>",
      key + "|IMAGE_PROCESSING=OEM1",
  };
}

TEST_F(RegistrationTest, RegServerWritesTheScriptsKeysAndTheDeviceKeyValues) {
  RegKey device;
  // COLOR_QA is written beforehand so the test shows that RegServer overwrites it and keeps its
  // place.
  ASSERT_EQ(device.open(HKEY_LOCAL_MACHINE, std::string(kDeviceKey) + "0000", KEY_ALL_ACCESS), ERROR_SUCCESS);
  device.set_string("COLOR_QA", "MyProfile.xml");

  EXPECT_EQ(Run(program_, {"-RegServer"}, "0x00000000"), 0);
  EXPECT_EQ(dump_registry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"), registered_classes(program_));
  // The expected order is FriendlyName, COLOR_QA in the slot this test gave it, then the other
  // eight values in registration order.
  std::vector<std::string> expected = {std::string(kDeviceKey) + "0000|FriendlyName=Tarvo Pagemoor 900"};
  for (std::string& line : device_values("0000")) expected.push_back(std::move(line));
  // Each value is rewritten in place; COLOR_QA keeps its first position.
  std::erase(expected, std::string(kDeviceKey) + "0000|COLOR_QA=MonitorColorQA.xml");
  expected.insert(expected.begin() + 1, std::string(kDeviceKey) + "0000|COLOR_QA=MonitorColorQA.xml");
  EXPECT_EQ(dump_registry(HKEY_LOCAL_MACHINE, std::string(kDeviceKey) + "0000"), expected);
  // Starts nonzero so a read that leaves it untouched fails; the value must read back as DWORD 0.
  DWORD sti_escape = 7;
  EXPECT_EQ(device.get_dword("STI_ESC", sti_escape), ERROR_SUCCESS);
  EXPECT_EQ(sti_escape, 0u);
  // A machine-wide registration writes nothing under the current user's classes.
  EXPECT_TRUE(dump_registry(HKEY_CURRENT_USER, "Software\\Classes").empty());
}

TEST_F(RegistrationTest, UnregServerRemovesTheScriptsKeysAndKeepsTheDeviceKey) {
  // Registration is a precondition here, so a failure stops the test before unregistering.
  ASSERT_EQ(Run(program_, {"/RegServer"}, "0x00000000"), 0);
  EXPECT_EQ(Run(program_, {"/UnregServer"}, "0x00000000"), 0);
  // The shared parents stay.
  EXPECT_EQ(dump_registry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"),
            (std::vector<std::string>{"SOFTWARE\\Classes\\AppID", "SOFTWARE\\Classes\\CLSID"}));
  // The device key and its values survive UnregServer.
  EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, std::string(kDeviceKey) + "0000", "HAL_CLSID"),
            "{FDFED25A-E92D-44A8-A6F7-7DA9DB90DB25}");
  // Nothing left to remove: the AppID key is gone.
  EXPECT_EQ(Run(program_, {"-UnregServer"}, "0x80070002"), 2);
}

// The same-size class dump and the AppID values are checked after each of two runs.
TEST_F(RegistrationTest, ServiceNamesTheServiceWithItsRecordsAndInstallsIt) {
  const std::string appid = std::string("AppID\\") + kAppId0;
  const std::string service = std::string(kServices) + "MK900HS_0000_0";
  const platform::CallerIdentity self = platform::own_identity();
  // The expected permission record is seven 32-bit fields in little-endian order: byte i is byte i
  // % 4 of field i / 4, so bytes 20 to 23 are all 0xFF from field 5. The user and group ids are
  // the test process's own identity.
  std::vector<BYTE> record(28);
  const uint32_t fields[] = {1, self.user_id, self.group_id, 1, 0, 0xFFFFFFFF, 0xB};
  for (size_t i = 0; i < 28; ++i) record[i] = static_cast<BYTE>(fields[i / 4] >> (8 * (i % 4)));

  // A second run deletes and creates the service again.
  for (int run = 0; run < 2; ++run) {
    // Labels each failure with the run index, 0 or 1.
    SCOPED_TRACE(run);
    EXPECT_EQ(Run(program_, {"-Service"}, "0x00000000"), 0);
    EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, appid, "LocalService"), "MK900HS_0000_0");
    RegKey key;
    ASSERT_EQ(key.open(HKEY_CLASSES_ROOT, appid), ERROR_SUCCESS);
    for (const char* name : {"LaunchPermission", "AccessPermission"}) {
      std::vector<BYTE> written;
      EXPECT_EQ(key.get_binary(name, written), ERROR_SUCCESS) << name;
      EXPECT_EQ(written, record) << name;
    }
    // The image path is the program's path in double quotes.
    EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, service, "ImagePath"), "\"" + program_.string() + "\"");
    EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, service, "DisplayName"), "MK900HS_0000_0");
    EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, service, "ObjectName"), "LocalSystem");
    // Only the count is compared: a service registration leaves three lines more than a plain one.
    EXPECT_EQ(dump_registry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes").size(), registered_classes(program_).size() + 3);
  }

  // "RegServer" over the installed service deletes it and registers a plain
  // local server.
  EXPECT_EQ(Run(program_, {"-RegServer"}, "0x00000000"), 0);
  // After RegServer, both the AppID's LocalService value and the service record are gone.
  EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, appid, "LocalService"), "<none>");
  EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, service, "ImagePath"), "<none>");

  // "UnregServer" deletes the service with the registration.
  EXPECT_EQ(Run(program_, {"-Service"}, "0x00000000"), 0);
  // UnregServer removes the service record and the AppID key together.
  EXPECT_EQ(Run(program_, {"-UnregServer"}, "0x00000000"), 0);
  EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, service, "ImagePath"), "<none>");
  EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, appid, ""), "<none>");
}

// A delete of a running service only marks it: registering while the
// service runs must stop it first, or the new registration would find the
// marked service "installed" and lose it when the old one stops.
TEST_F(RegistrationTest, ServiceWhileTheServiceRunsLeavesAnInstalledService) {
  // The service manager's test service runs under the instance's name.
  const fs::path running = platform::SystemRoot::windows_dir() / "TestService.exe";
  // A stand-alone test service, registered below under the instance's service name with a
  // different image.
  platform::testing::install_program("mk900-test-service", running);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const std::u16string image = u"\"" + platform::to_utf16(running.string()) + u"\"";
  // The dependency list must end with two NULs: the explicit \0 plus the literal's own terminator.
  SC_HANDLE service = CreateServiceW(manager, u"MK900HS_0000_0", u"MK900HS_0000_0", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(),
                                     nullptr, nullptr, u"RPCSS\0", nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  // It takes a second to stop.
  ::setenv("MK900_TEST_SERVICE", "slow-stop", 1);
  const BOOL started = StartServiceW(service, 0, nullptr);
  ::unsetenv("MK900_TEST_SERVICE");
  ASSERT_TRUE(started) << platform::last_error();
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  ASSERT_EQ(status.dwCurrentState, SERVICE_RUNNING);

  // The program must wait for the old service to stop before creating the new one, so it is
  // already stopped when the run returns.
  EXPECT_EQ(Run(program_, {"-Service"}, "0x00000000"), 0);
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  CloseServiceHandle(service);
  const std::string key = std::string(kServices) + "MK900HS_0000_0";
  // The record now points at the program under test, not the test service.
  EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, key, "ImagePath"), "\"" + program_.string() + "\"");
  DWORD pending = 0;
  RegKey database;
  ASSERT_EQ(database.open(HKEY_LOCAL_MACHINE, key), ERROR_SUCCESS);
  // No DeletePending value: the record is a live service, not one marked for deletion.
  EXPECT_EQ(database.get_dword("DeletePending", pending), ERROR_FILE_NOT_FOUND);
  CloseServiceHandle(manager);
}

TEST_F(RegistrationTest, PerUserRegistrationGoesToTheUsersClasses) {
  // A per-user registration writes nothing machine-wide.
  EXPECT_EQ(Run(program_, {"-RegServerPerUser"}, "0x00000000"), 0);
  EXPECT_TRUE(dump_registry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes").empty());
  std::vector<std::string> expected;
  // The expected lines keep each machine-wide line's remainder under the per-user prefix, e.g.
  // "SOFTWARE\\Classes\\CLSID" becomes "Software\\Classes\\CLSID".
  for (const std::string& line : registered_classes(program_)) {
    expected.push_back("Software\\Classes" + line.substr(std::string("SOFTWARE\\Classes").size()));
  }
  EXPECT_EQ(dump_registry(HKEY_CURRENT_USER, "Software\\Classes"), expected);
  EXPECT_EQ(Run(program_, {"-UnregServerPerUser"}, "0x00000000"), 0);
  // As with the machine-wide case, the shared AppID and CLSID parents stay.
  EXPECT_EQ(dump_registry(HKEY_CURRENT_USER, "Software\\Classes"),
            (std::vector<std::string>{"Software\\Classes\\AppID", "Software\\Classes\\CLSID"}));
}

TEST_F(RegistrationTest, MissingDeviceKeyFailsAfterTheClassKeys) {
  // Instance 0001 has no device key; "03" is no instance at all.
  struct Case {
    const char* name;
    // The expected LocalServer32 default after the case's failed run.
    std::string local_server;
  };
  for (const Case& c :
       {Case{"MK900HS_0001_0.exe", (platform::SystemRoot::windows_dir() / "MK900HS_0001_0.exe").string()},
        Case{"MK900HS_03_0.exe", ""}}) {
    SCOPED_TRACE(c.name);
    // Both names fail with result 0x80004005 and exit status 5.
    EXPECT_EQ(Run(Install(c.name), {"-RegServer"}, "0x80004005"), 5);
    EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClsid0 + "\\LocalServer32", ""),
              c.local_server);
  }
  // Neither failing run wrote device values into instance 0000's key.
  EXPECT_EQ(dump_registry(HKEY_LOCAL_MACHINE, std::string(kDeviceKey) + "0000").size(), 1u) << "only FriendlyName";
}

TEST_F(RegistrationTest, ProgramWithoutAnInstanceExitsMinusOneAndWritesNothing) {
  // Neither name carries an instance and digit: one has a letter in the digit's place, the other
  // no instance part at all.
  for (const char* name : {"MK900HS_0000_X.exe", "MK900HS.exe"}) {
    const fs::path program = Install(name);
    // Each switch, and no switch at all, gives result 0xFFFFFFFF with exit status 255.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-RegServer"}, {"-Service"}, {}}) {
      EXPECT_EQ(Run(program, args, "0xFFFFFFFF"), 255) << name;
    }
  }
  // No run in this test wrote any class key.
  EXPECT_TRUE(dump_registry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes").empty());
}

}  // namespace
