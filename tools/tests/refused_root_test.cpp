// A system root that another user owns, or that anyone may write, is refused
// by every program and road before it reads, makes or loads anything there:
// libraries and the service program planted in it leave no marker, and the
// root is left exactly as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "devsim/testing/device_test_support.h"
#include "mk900/device_ids.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/user_ids.h"
#include "service/testing/running_service_fixture.h"

namespace {
namespace fs = std::filesystem;

// What lies in the root: each name with its kind, owner, mode, size and
// modification time, one line each.
std::string snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    seen[entry.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                                  std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                                  std::to_string(st.st_mtim.tv_nsec);
  }
  std::string lines;
  for (const auto& [name, what] : seen) lines += name + " " + what + "\n";
  return lines;
}

// An installed root whose driver libraries, in-process client and service
// program are replaced by code that leaves `marker` when it runs.
void install_and_plant(const fs::path& marker) {
  {
    devsim::testing::RunningEmulator emulator;
    ASSERT_TRUE(emulator.started());
    const auto installed =
        platform::testing::run_program("mk900-install", {"--serial", std::string(mk900::kSerialUnit1), "--service"});
    ASSERT_EQ(installed.exit_code, 0) << installed.errors;
    ASSERT_EQ(servicetest::RunSc({"stop", servicetest::kServiceName}).exit_code, 0);
    ASSERT_TRUE(servicetest::WaitForServiceState(SERVICE_STOPPED, 60000));
    // The program writes its log to its end.
    ASSERT_TRUE(servicetest::WaitFor([] { return servicetest::ServicePid() == 0; }, 60000));
  }
  const fs::path planted = platform::testing::build_lib_dir() / "libplanted_marker.so";
  int libraries = 0;
  for (const auto& entry : fs::directory_iterator(platform::SystemRoot::system_dir())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("libMK900")) continue;
    // Removed first: the installed file may be a hard link to the build's.
    fs::remove(entry.path());
    fs::copy_file(planted, entry.path());
    ++libraries;
  }
  ASSERT_GE(libraries, 3) << "the driver, the low-level driver and the in-process client";
  const fs::path service = platform::SystemRoot::windows_dir() / (std::string(servicetest::kServiceName) + ".exe");
  ASSERT_TRUE(fs::is_regular_file(service));
  fs::remove(service);
  std::ofstream(service) << "#!/bin/sh\n: > \"$MK900_TEST_MARKER\"\n";
  fs::permissions(service, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ::setenv("MK900_TEST_MARKER", marker.c_str(), 1);
}

void give_away(const fs::path& root, uid_t owner) {
  ASSERT_EQ(::lchown(root.c_str(), owner, static_cast<gid_t>(-1)), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), owner, static_cast<gid_t>(-1)), 0) << entry.path();
  }
}

struct Invocation {
  const char* program;
  std::vector<std::string> args;
};

class RefusedRoot : public platform::testing::RootTest {};

TEST_F(RefusedRoot, NoProgramOrRoadUsesIt) {
  const fs::path outside = root_.path().parent_path() / (root_.path().filename().string() + "-outside");
  fs::create_directory(outside);
  const fs::path marker = outside / "planted-code-ran";
  install_and_plant(marker);
  const std::string output = (outside / "page.png").string();
  const Invocation invocations[] = {
      {"mk900-scan", {"--output", output}},
      {"mk900-scan", {"--via", "service", "--output", output}},
      {"mk900-scan", {"--via", "lld", "--output", output}},
      {"mk900-scan", {"--via", "driver", "--output", output}},
      {"mk900-scan", {"--list"}},
      {"MK900HS", {"-Service"}},
      {"mk900-sc", {"start", servicetest::kServiceName}},
      {"mk900-sc", {"query", servicetest::kServiceName}},
      {"mk900-install", {"--serial", std::string(mk900::kSerialUnit2), "--service"}},
      {"mk900-devsim", {"list"}},
  };
  struct Refusal {
    const char* name;
    const char* reason;
    void (*make)(const fs::path& root);
  };
  const Refusal refusals[] = {
      {"writable by everyone", "writable by other users",
       [](const fs::path& root) { fs::permissions(root, fs::perms::all); }},
      {"another user's", "belongs to another user",
       [](const fs::path& root) {
         fs::permissions(root, fs::perms::owner_all);
         give_away(root, platform::testing::unused_user(60000));
       }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    if (refusal.make == refusals[1].make && ::geteuid() != 0) {
      std::cout << "another user's root needs the administrator to make\n";
      continue;
    }
    refusal.make(root_.path());
    const auto before = snapshot(root_.path());
    for (const Invocation& invocation : invocations) {
      const auto result = platform::testing::run_program(invocation.program, invocation.args);
      SCOPED_TRACE(std::string(invocation.program) + " " + (invocation.args.empty() ? "" : invocation.args[0]));
      EXPECT_NE(result.exit_code, 0) << result.output;
      EXPECT_NE(result.errors.find(refusal.reason), std::string::npos) << result.errors;
      EXPECT_FALSE(fs::exists(marker)) << "planted code ran";
      EXPECT_EQ(snapshot(root_.path()), before) << "the root was changed";
      fs::remove(marker);
    }
  }
  give_away(root_.path(), ::geteuid());
  fs::remove_all(outside);
}

}  // namespace
