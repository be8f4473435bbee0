/*
 * Helpers for testing COM server libraries: installing one into the system folder and registering
 * it, checking its exports and file version, and ServerRegistrationTest. That fixture loads the
 * build's library and compares the dumped, sorted Classes subtree of the machine or user hive with
 * expected_'s lines for the library's path. After unregistration only the AppID, CLSID and TypeLib
 * keys are expected to remain.
 */
#include "platform/testing/server_library.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/registry_dump.h"
#include "platform/types.h"

namespace platform::testing {
namespace {

constexpr char kMachineClasses[] = "SOFTWARE\\Classes";
constexpr char kUserClasses[] = "Software\\Classes";

// Sorting makes the comparisons independent of enumeration order.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> registered(RegRoot hive, const std::string& classes) {
  return sorted(dump_registry(hive, classes));
}

// Sorted like a dump, so they compare equal with what an emptied Classes tree dumps.
std::vector<std::string> kept_keys(const std::string& classes) {
  return sorted({classes + "\\AppID", classes + "\\CLSID", classes + "\\TypeLib"});
}

}  // namespace

// copy_file without overwrite throws if the file is already in the system folder; an ASSERT
// failure returns only from this function, so callers check for a fatal failure themselves.
void install_server_library(const char* file) {
  const std::filesystem::path system = SystemRoot::system_dir();
  std::filesystem::create_directories(system);
  std::filesystem::copy_file(build_lib_dir() / file, system / file);
  const Module library = Module::load(system, file);
  ASSERT_TRUE(library) << file;
  ASSERT_EQ(library.function<HRESULT()>("DllRegisterServer")(), S_OK) << file;
}

void check_server_exports(const char* file, const FileVersion& version) {
  const std::filesystem::path library = build_lib_dir() / file;
  EXPECT_EQ(exported_names(library), (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                                            "DllRegisterServer", "DllUnregisterServer"}))
      << file;
  EXPECT_EQ(read_file_version(library), version) << file;
}

// module_ is the loaded library's own path, the text passed to expected_.
void ServerRegistrationTest::SetUp() {
  library_ = Module::load(build_lib_dir(), file_);
  ASSERT_TRUE(library_) << file_;
  module_ = library_.path().string();
}

HRESULT ServerRegistrationTest::Install(BOOL install, const char16_t* command_line) {
  return library_.function<HRESULT(BOOL, LPCOLESTR)>("DllInstall")(install, command_line);
}

HRESULT ServerRegistrationTest::Call(const char* function) { return library_.function<HRESULT()>(function)(); }

void ServerRegistrationTest::CheckPerMachine() {
  EXPECT_EQ(Call("DllRegisterServer"), S_OK);
  EXPECT_EQ(registered(HKEY_LOCAL_MACHINE, kMachineClasses), sorted(expected_(kMachineClasses, module_)));
  EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
  EXPECT_EQ(registered(HKEY_LOCAL_MACHINE, kMachineClasses), kept_keys(kMachineClasses));
}

void ServerRegistrationTest::CheckLongerCommandLineIsPerMachine() {
  // Command lines that only start with "user", like "users" and "user-", register and unregister
  // per machine and write nothing under the current user.
  EXPECT_EQ(Install(TRUE, u"users"), S_OK);
  EXPECT_EQ(registered(HKEY_LOCAL_MACHINE, kMachineClasses), sorted(expected_(kMachineClasses, module_)));
  EXPECT_TRUE(dump_registry(HKEY_CURRENT_USER, kUserClasses).empty());
  EXPECT_EQ(Install(FALSE, u"user-"), S_OK);
  EXPECT_EQ(registered(HKEY_LOCAL_MACHINE, kMachineClasses), kept_keys(kMachineClasses));
}

void ServerRegistrationTest::CheckUserIsPerUserFromThenOn() {
  // "USER" in capitals registers per user and writes nothing to the machine hive.
  EXPECT_EQ(Install(TRUE, u"USER"), S_OK);
  EXPECT_EQ(registered(HKEY_CURRENT_USER, kUserClasses), sorted(expected_(kUserClasses, module_)));
  EXPECT_TRUE(dump_registry(HKEY_LOCAL_MACHINE, kMachineClasses).empty());
  // Still per user without the command line.
  EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
  EXPECT_EQ(registered(HKEY_CURRENT_USER, kUserClasses), kept_keys(kUserClasses));
}

}  // namespace platform::testing
