// mk900-install run as a program against the test's root, and its library
// function where a test plants what a user cannot pass on the command line.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "file_content.h"
#include "install.h"
#include "mk900/device_ids.h"
#include "mk900/raster_transfer.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/still_image.h"
#include "platform/device/still_image_registry.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "service/open_file_budget.h"

namespace {
namespace fs = std::filesystem;
using tools_testing::file_content;

int run_install(const std::vector<std::string>& args) {
  return platform::testing::run_program("mk900-install", args).exit_code;
}

class InstallTool : public platform::testing::RootTest {};

// Each library of the system folder is a regular file with the bytes of
// the one in `from`.
void expect_libraries_installed(const fs::path& from = platform::testing::build_lib_dir()) {
  for (std::string_view name : mk900install::kSystemLibraries) {
    const fs::path installed = platform::SystemRoot::system_dir() / name;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(installed))) << installed;
    EXPECT_EQ(file_content(installed), file_content(from / name)) << installed;
  }
}

bool is_server(std::string_view name) {
  return std::find(mk900install::kServerLibraries.begin(), mk900install::kServerLibraries.end(), name) !=
         mk900install::kServerLibraries.end();
}

// What plant_libraries puts in place of library `name`.
std::string planted_content(std::string_view name) {
  if (is_server(name)) return file_content(platform::testing::build_lib_dir() / name);
  return "bytes of " + std::string(name);
}

// Stand-ins for the libraries in `from`: a few bytes each, but the real
// server libraries, whose registration the install calls.
void plant_libraries(const fs::path& from) {
  for (std::string_view name : mk900install::kSystemLibraries) {
    if (is_server(name)) {
      fs::copy_file(platform::testing::build_lib_dir() / name, from / name);
    } else {
      std::ofstream(from / name) << planted_content(name);
    }
  }
}

bool any_library_installed() {
  for (std::string_view name : mk900install::kSystemLibraries) {
    if (fs::exists(fs::symlink_status(platform::SystemRoot::system_dir() / name))) return true;
  }
  return false;
}

TEST_F(InstallTool, WritesTheInstanceOnceAndRemovesIt) {
  const std::string path = mk900::interface_path(mk900::kSerialUnit1);
  // A profile that is there stays as it is.
  const fs::path model_folder = platform::SystemRoot::program_files_dir() / "Halvorn" / "MK900";
  fs::create_directories(model_folder);
  std::ofstream(model_folder / "MonitorColorQA.xml") << "<Own/>";
  ASSERT_EQ(run_install({}), 0);
  for (std::string_view profile : mk900install::kColorProfiles) {
    EXPECT_TRUE(fs::is_regular_file(model_folder / profile)) << profile;
  }
  EXPECT_EQ(file_content(model_folder / "MonitorColorQA.xml"), "<Own/>");
  EXPECT_NE(file_content(model_folder / "PrinterColorQA.xml").find("<ColorCorrection Profile=\"Printer\"/>"),
            std::string::npos);
  ASSERT_EQ(run_install({"--serial", std::string(mk900::kSerialUnit1)}), 0) << "installing again changes nothing";
  ASSERT_EQ(run_install({"--serial", std::string(mk900::kSerialUnit2)}), 0);
  expect_libraries_installed();

  platform::RegKey key;
  ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\0000"), ERROR_SUCCESS);
  struct {
    const char* name;
    std::string_view value;
  } expected[] = {{"SymbolicName", path},
                  {"FriendlyName", mk900::kFriendlyName},
                  {"HAL_MODEL", mk900::kHalModel},
                  {"Vendor", mk900::kBrandVendor}};
  for (const auto& e : expected) {
    std::string value;
    EXPECT_EQ(key.get_string(e.name, value), ERROR_SUCCESS) << e.name;
    EXPECT_EQ(value, e.value) << e.name;
  }
  EXPECT_EQ(platform::find_still_image_instance(mk900::interface_path(mk900::kSerialUnit2)), "0001");
  EXPECT_EQ(platform::installed_usb_device_ids(),
            (std::vector<platform::UsbDeviceIds>{{mk900::kVendorId, mk900::kProductId}}))
      << "real hardware is listed by the installed ids";

  // The listing names the installed instance as the device's driver key.
  std::unique_ptr<platform::emulator::Registration> device;
  ASSERT_EQ(platform::emulator::Registration::create(path, device), ERROR_SUCCESS);
  ASSERT_EQ(device->publish(true), ERROR_SUCCESS);
  auto devices = platform::enumerate_still_image_interfaces();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].driver_key, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0000");

  ASSERT_EQ(run_install({"--remove"}), 0);
  EXPECT_EQ(platform::find_still_image_instance(path), "");
  EXPECT_EQ(run_install({"--remove"}), 0) << "removing what is not there is no failure";
  EXPECT_EQ(platform::enumerate_still_image_interfaces()[0].driver_key, "");
  expect_libraries_installed();  // the second unit still needs them

  ASSERT_EQ(run_install({"--remove", "--serial", std::string(mk900::kSerialUnit2)}), 0);
  EXPECT_FALSE(any_library_installed()) << "the last instance takes the libraries with it";
  for (std::string_view profile : mk900install::kColorProfiles) {
    EXPECT_FALSE(fs::exists(model_folder / profile)) << "and the colour profiles: " << profile;
  }
}

// What stands in a library's place is replaced only when it is a regular
// file: a planted link or folder is refused and what it points at is untouched.
TEST_F(InstallTool, ReplacesOnlyRegularFilesInTheSystemFolder) {
  const fs::path place = platform::SystemRoot::system_dir() / mk900install::kSystemLibraries[0];
  const fs::path elsewhere = root_.path() / "elsewhere";
  std::ofstream(elsewhere) << "not a library";

  std::ofstream(place) << "an older library";
  // What an earlier installer killed between its link and its rename left behind.
  const fs::path leftover = place.parent_path() / ("." + place.filename().string() + ".new");
  std::ofstream(leftover) << "a killed install's link";
  ASSERT_TRUE(mk900install::install({}).ok);
  expect_libraries_installed();
  EXPECT_FALSE(fs::exists(leftover));

  fs::remove(place);
  fs::create_symlink(elsewhere, place);
  mk900install::Result planted = mk900install::install({});
  EXPECT_FALSE(planted.ok);
  EXPECT_NE(planted.error.find(place.string()), std::string::npos) << planted.error;
  EXPECT_EQ(file_content(elsewhere), "not a library");

  fs::remove(place);
  fs::create_directory(place);
  EXPECT_FALSE(mk900install::install({}).ok);
  EXPECT_TRUE(fs::is_directory(place));
}

// From another file system the libraries are copied too.
TEST_F(InstallTool, CopiesWhereItCannotLink) {
  const fs::path shared_memory = "/dev/shm";
  if (!fs::is_directory(shared_memory)) GTEST_SKIP() << "no second file system";
  const fs::path from = shared_memory / root_.path().filename();
  fs::create_directory(from);
  plant_libraries(from);
  mk900install::Options options;
  options.library_dir = from;
  const bool ok = mk900install::install(options).ok;
  fs::remove_all(from);
  ASSERT_TRUE(ok);
  for (std::string_view name : mk900install::kSystemLibraries) {
    EXPECT_EQ(file_content(platform::SystemRoot::system_dir() / name), planted_content(name));
  }
}

// This process holds the build's transfer library, of which the install
// places a copy: the registration names the root's own file.
TEST_F(InstallTool, RegistersTheRootsServerWhileTheProcessHoldsItsSource) {
  const std::string_view name = mk900install::kServerLibraries[0];
  const platform::Module held = platform::Module::load(platform::testing::build_lib_dir(), name);
  ASSERT_TRUE(held);
  const mk900install::Result installed = mk900install::install({});
  ASSERT_TRUE(installed.ok) << installed.error;
  expect_libraries_installed();
  platform::RegKey key;
  std::string registered;
  ASSERT_EQ(key.open(HKEY_CLASSES_ROOT, "CLSID\\" + platform::format_guid(CLSID_VBuffer) + "\\InprocServer32"),
            ERROR_SUCCESS);
  ASSERT_EQ(key.get_string("", registered), ERROR_SUCCESS);
  EXPECT_EQ(registered, fs::canonical(platform::SystemRoot::system_dir() / name).string());
}

// Sharing the root with a group: the setting is written and the folders
// get the group; the libraries are the installer's own copies, never links
// to a file whose owner could change it later, and a source that group or
// others may write is refused.
TEST_F(InstallTool, SharesTheRootAndCopiesTheLibraries) {
  const std::string group = std::to_string(::getegid());
  const fs::path from = root_.path() / "libraries";
  fs::create_directory(from);
  plant_libraries(from);
  for (std::string_view name : mk900install::kSystemLibraries) {
    fs::permissions(from / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  mk900install::Options options;
  options.library_dir = from;
  options.share_group = group;
  const mk900install::Result result = mk900install::install(options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(platform::IniFile(platform::SystemRoot::config_file()).get_string("Sharing", "Group"), group);
  struct stat st {};
  ASSERT_EQ(::stat(platform::SystemRoot::objects_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, ::getegid());
  EXPECT_EQ(st.st_mode & 07777, 03770u);
  for (std::string_view name : mk900install::kSystemLibraries) {
    const fs::path installed = platform::SystemRoot::system_dir() / name;
    EXPECT_FALSE(fs::equivalent(installed, from / name)) << installed << " is a link to its source";
    EXPECT_EQ(file_content(installed), planted_content(name));
    ASSERT_EQ(::stat(installed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << installed;
  }

  const fs::path writable = from / mk900install::kSystemLibraries[0];
  fs::permissions(writable, fs::perms::group_write, fs::perm_options::add);
  options.share_group.clear();  // the root stays shared
  const mk900install::Result refused = mk900install::install(options);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find(writable.string()), std::string::npos) << refused.error;

  EXPECT_EQ(run_install({"--share-group", group}), 0);
  EXPECT_EQ(run_install({"--share-group"}), 2);
  EXPECT_EQ(run_install({"--remove", "--share-group", group}), 2);
}

TEST_F(InstallTool, NamesTheLibraryItCannotFind) {
  const fs::path empty = root_.path() / "no-libraries";
  fs::create_directory(empty);
  mk900install::Options options;
  options.library_dir = empty;
  const mk900install::Result result = mk900install::install(options);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find((empty / mk900install::kSystemLibraries[0]).string()), std::string::npos) << result.error;
  EXPECT_EQ(platform::find_still_image_instance(options.interface_path), "") << "nothing is half installed";
  EXPECT_FALSE(any_library_installed());
}

TEST_F(InstallTool, WarnsWhenTheDeviceIsNotAttached) {
  const auto help = platform::testing::run_program("mk900-install", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("usage"), std::string::npos);

  const std::string serial(mk900::kSerialUnit2);
  const auto absent = platform::testing::run_program("mk900-install", {"--serial", serial});
  EXPECT_EQ(absent.exit_code, 0) << "installed for a device plugged in later";
  EXPECT_NE(absent.errors.find("no such device is attached"), std::string::npos) << absent.errors;
  EXPECT_NE(platform::find_still_image_instance(mk900::interface_path(serial)), "");

  std::unique_ptr<platform::emulator::Registration> device;
  ASSERT_EQ(platform::emulator::Registration::create(mk900::interface_path(serial), device), ERROR_SUCCESS);
  ASSERT_EQ(device->publish(true), ERROR_SUCCESS);
  const auto present = platform::testing::run_program("mk900-install", {"--serial", serial});
  EXPECT_EQ(present.exit_code, 0);
  EXPECT_EQ(present.errors, "");
}

TEST_F(InstallTool, RefusesOtherDevices) {
  EXPECT_NE(run_install({"--path", "\\\\?\\usb#vid_1234&pid_5678#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"}), 0);
  EXPECT_NE(run_install({"--path", "C:\\evil"}), 0);
  EXPECT_NE(run_install({"--serial", "a/b"}), 0);
  EXPECT_NE(run_install({"--bogus"}), 0);
  EXPECT_EQ(platform::find_still_image_instance(mk900::interface_path(mk900::kSerialUnit1)), "");
}

// The service of instance 0000 with digit 3: its program, its class, its
// AppID and its entry in the service manager's database.
TEST_F(InstallTool, InstallsAndRemovesTheService) {
  const fs::path program = platform::SystemRoot::windows_dir() / "MK900HS_0000_3.exe";
  const std::string clsid = "CLSID\\{5B36BF8A-F797-49f9-A41F-C86065821D7A}";
  const std::string appid = "AppID\\{B354274B-765A-4238-9AAB-3C11A323764E}";
  const std::string service = "SYSTEM\\CurrentControlSet\\Services\\MK900HS_0000_3";
  const auto string_value = [](platform::RegRoot hive, const std::string& path, const std::string& name) {
    platform::RegKey key;
    std::string text;
    if (key.open(hive, path) != ERROR_SUCCESS || key.get_string(name, text) != ERROR_SUCCESS) return std::string("-");
    return text;
  };

  // Run by its name, as a user runs it from PATH.
  const auto installed = platform::testing::run_program(
      "/usr/bin/env",
      {"PATH=" + platform::testing::build_bin_dir().string(), "mk900-install", "--service", "--digit", "3"});
  ASSERT_EQ(installed.exit_code, 0) << installed.errors;
  EXPECT_NE(installed.output.find("MK900HS_0000_3.exe"), std::string::npos) << installed.output;
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(program)));
  EXPECT_EQ(file_content(program), file_content(platform::testing::build_bin_dir() / "MK900HS"))
      << "a copy of the build's";
  expect_libraries_installed();
  EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, clsid + "\\LocalServer32", ""), program.string());
  EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, appid, "LocalService"), "MK900HS_0000_3");
  EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, service, "ImagePath"), "\"" + program.string() + "\"");
  // The in-process client beside the libraries, registered from there.
  const fs::path client = platform::SystemRoot::system_dir() / mk900install::kInProcClientLibrary;
  const std::string client_class = "CLSID\\{1F7157E7-7D58-42C5-B3F4-3DA68574BAD5}\\InprocServer32";
  EXPECT_EQ(file_content(client),
            file_content(platform::testing::build_lib_dir() / mk900install::kInProcClientLibrary));
  EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, client_class, ""), client.string());
  // The configuration plug-in beside it, which the client names to its hosts.
  const fs::path plugin = platform::SystemRoot::system_dir() / mk900install::kConfigPanelLibrary;
  EXPECT_EQ(file_content(plugin), file_content(platform::testing::build_lib_dir() / mk900install::kConfigPanelLibrary));
  const auto query = platform::testing::run_program("mk900-sc", {"query", "MK900HS_0000_3"});
  EXPECT_NE(query.output.find("RUNNING"), std::string::npos) << "the install starts the service: " << query.output;
  const std::string device = platform::find_still_image_instance(mk900::interface_path(mk900::kSerialUnit1));
  EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE,
                         "SYSTEM\\CurrentControlSet\\Control\\Class\\" + std::string(platform::kStillImageClassGuid) +
                             "\\" + device,
                         "HAL_CLSID"),
            "{5B36BF8A-F797-49F9-A41F-C86065821D7A}");

  const auto removed = platform::testing::run_program("mk900-install", {"--remove", "--service", "--digit", "3"});
  ASSERT_EQ(removed.exit_code, 0) << removed.errors;
  EXPECT_FALSE(fs::exists(fs::symlink_status(program)));
  EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, clsid, ""), "-");
  EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, appid, ""), "-");
  EXPECT_EQ(string_value(HKEY_LOCAL_MACHINE, service, "ImagePath"), "-");
  EXPECT_FALSE(fs::exists(fs::symlink_status(client)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(plugin)));
  EXPECT_EQ(string_value(HKEY_CLASSES_ROOT, client_class, ""), "-");
  EXPECT_EQ(platform::find_still_image_instance(mk900::interface_path(mk900::kSerialUnit1)), device)
      << "the device stays installed";
  // Removing it again finds nothing to do.
  EXPECT_EQ(run_install({"--remove", "--service", "--digit", "3"}), 0);

  EXPECT_EQ(run_install({"--digit", "3"}), 2) << "a digit belongs to a service";
  EXPECT_EQ(run_install({"--service", "--digit", "x"}), 2);
}

// The process whose program is `program`; 0 when none runs.
pid_t process_of(const fs::path& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == program) return std::stoi(entry.path().filename().string());
  }
  return 0;
}

// The soft limit of open files that /proc/<pid>/limits shows.
size_t open_file_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max open files")) return std::stoul(line.substr(std::string("Max open files").size()));
  }
  return 0;
}

// Whether `done` holds within 20 s.
bool within_deadline(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The service runs apart from whoever started it: its output goes to its log
// in the root, never to the starter's terminal, not even the line it writes
// as it stops, and it raises its open-file limit to what its clients may
// need.
TEST_F(InstallTool, TheServiceWritesToItsLogAndRaisesItsOpenFileLimit) {
  const fs::path program = platform::SystemRoot::windows_dir() / "MK900HS_0000_3.exe";
  const fs::path log = platform::SystemRoot::services_dir() / "mk900hs_0000_3.log";
  const auto exits_logged = [&] {
    const std::string text = file_content(log);
    const std::string line = "exit code 0x00000000";
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit usual = saved;
  usual.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  const auto installed = platform::testing::run_program("mk900-install", {"--service", "--digit", "3"});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(installed.exit_code, 0) << installed.errors;
  EXPECT_EQ(installed.errors.find("exit code"), std::string::npos) << installed.errors;
  const pid_t service = process_of(program);
  ASSERT_NE(service, 0);
  EXPECT_GE(open_file_limit(service), std::min<size_t>(mk900service::kOpenFilesNeeded, saved.rlim_max));

  const std::string sc = platform::testing::build_program("mk900-sc").string();
  ASSERT_EQ(platform::testing::run_program("mk900-sc", {"stop", "MK900HS_0000_3"}).exit_code, 0);
  ASSERT_TRUE(within_deadline([&] { return exits_logged() == 1; })) << file_content(log);
  // Started with a pipe as its standard error, read until every writer has
  // closed it: the service must not hold it.
  const auto started = platform::testing::run_program(
      "/bin/sh", {"-c", "\"$0\" start MK900HS_0000_3 2>&1 | timeout 20 cat; exit $?", sc});
  EXPECT_EQ(started.exit_code, 0) << "the pipe stayed open after mk900-sc ended";
  EXPECT_NE(started.output.find("RUNNING"), std::string::npos) << started.output;
  ASSERT_EQ(platform::testing::run_program("mk900-sc", {"stop", "MK900HS_0000_3"}).exit_code, 0);
  ASSERT_TRUE(within_deadline([&] { return exits_logged() == 2; })) << file_content(log);
  EXPECT_EQ(started.output.find("exit code"), std::string::npos) << started.output;
  EXPECT_EQ(run_install({"--remove", "--service", "--digit", "3"}), 0);
}

// In a shared root the service program is a copy the owner installed, and a
// program that group or others may write is refused.
TEST_F(InstallTool, CopiesTheServiceProgramIntoASharedRoot) {
  mk900install::Options options;
  options.share_group = std::to_string(::getegid());
  options.program_dir = platform::testing::build_bin_dir();
  const mk900install::Result result = mk900install::install_service(options);
  ASSERT_TRUE(result.ok) << result.error;
  const fs::path program = platform::SystemRoot::windows_dir() / "MK900HS_0000_0.exe";
  const fs::path built = platform::testing::build_bin_dir() / "MK900HS";
  EXPECT_FALSE(fs::equivalent(program, built)) << "a link to the build's program";
  EXPECT_EQ(file_content(program), file_content(built));
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  const fs::path from = root_.path() / "programs";
  fs::create_directory(from);
  fs::copy_file(built, from / "MK900HS");
  fs::permissions(from / "MK900HS", fs::perms::others_write, fs::perm_options::add);
  options.program_dir = from;
  const mk900install::Result refused = mk900install::install_service(options);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find((from / "MK900HS").string()), std::string::npos) << refused.error;
  // The service the first install started stops as it is removed.
  EXPECT_TRUE(mk900install::remove_service(options).ok);
}

std::string friendly_name(const std::string& instance) {
  platform::RegKey key;
  std::string name;
  key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\" + instance);
  key.get_string("FriendlyName", name);
  return name;
}

// A second unit is numbered; a reinstall keeps its name, a freed number is
// taken again.
TEST_F(InstallTool, NumbersTheNamesOfFurtherUnits) {
  const std::string base(mk900::kFriendlyName);
  for (const char* serial : {"HVN90000001", "HVN90000002", "HVN90000003"}) {
    ASSERT_EQ(run_install({"--serial", serial}), 0) << serial;
  }
  EXPECT_EQ(friendly_name("0000"), base);
  EXPECT_EQ(friendly_name("0001"), base + " #2");
  EXPECT_EQ(friendly_name("0002"), base + " #3");
  ASSERT_EQ(run_install({"--serial", "HVN90000002"}), 0);
  EXPECT_EQ(friendly_name("0001"), base + " #2") << "a reinstall keeps the name";
  ASSERT_EQ(run_install({"--remove", "--serial", "HVN90000002"}), 0);
  ASSERT_EQ(run_install({"--serial", "HVN90000004"}), 0);
  const std::string fourth = platform::find_still_image_instance(mk900::interface_path("HVN90000004"));
  EXPECT_EQ(friendly_name(fourth), base + " #2") << "the freed number is used again";
}

// --launcher places one real copy of the data source per instance, in the
// instance's folder, writes both paths and registers the plug-in; --remove
// --launcher undoes all of it.
TEST_F(InstallTool, InstallsTheLauncherPlugInAndADataSourceCopyPerUnit) {
  ASSERT_EQ(run_install({"--serial", "HVN90000001", "--launcher"}), 0);
  ASSERT_EQ(run_install({"--serial", "HVN90000002", "--launcher"}), 0);
  const fs::path built = platform::testing::build_lib_dir() / mk900install::kTwainSourceLibrary;
  for (const char* instance : {"0000", "0001"}) {
    const fs::path copy = platform::SystemRoot::twain_dir() / "Halvorn" / instance / mk900install::kTwainSourceLibrary;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << copy;
    EXPECT_FALSE(fs::equivalent(copy, built)) << "a hard link shares one loaded library between units";
    EXPECT_EQ(file_content(copy), file_content(built));
    platform::RegKey key;
    ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\" + instance),
              ERROR_SUCCESS);
    for (const char* name : {"TWAIN_DS_PATH", "TWAIN_64_PATH"}) {
      std::string value;
      EXPECT_EQ(key.get_string(name, value), ERROR_SUCCESS) << name;
      EXPECT_EQ(value, copy.string()) << name;
    }
  }
  const fs::path plugin = platform::SystemRoot::system_dir() / mk900install::kLauncherLibrary;
  EXPECT_TRUE(fs::is_regular_file(plugin));
  platform::RegKey registered;
  const std::string class_key = "CLSID\\{01374A39-52F6-4686-BF5B-123406380A82}";
  EXPECT_EQ(registered.open(HKEY_CLASSES_ROOT, class_key), ERROR_SUCCESS);

  ASSERT_EQ(run_install({"--remove", "--serial", "HVN90000002", "--launcher"}), 0);
  EXPECT_FALSE(fs::exists(platform::SystemRoot::twain_dir() / "Halvorn" / "0001"));
  EXPECT_FALSE(fs::exists(plugin));
  platform::RegKey gone;
  EXPECT_NE(gone.open(HKEY_CLASSES_ROOT, class_key), ERROR_SUCCESS);
  EXPECT_EQ(platform::find_still_image_instance(mk900::interface_path("HVN90000002")), "0001") << "the instance stays";
  ASSERT_EQ(run_install({"--remove", "--serial", "HVN90000001"}), 0);
  EXPECT_FALSE(fs::exists(platform::SystemRoot::twain_dir() / "Halvorn" / "0000"))
      << "the instance's copy goes with the instance";
}

}  // namespace
