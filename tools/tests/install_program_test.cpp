// mk900-install as a user runs it: what its command line says when wrong,
// what it places, --share-group alone beside a running service (with
// members of the shared root scanning), and a second scanner's service
// beside the first one's.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install.h"
#include "installed_scanners.h"
#include "mk900/device_ids.h"
#include "mk900/device_present.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/testing/program_run.h"
#include "platform/testing/user_child.h"
#include "platform/testing/user_ids.h"
#include "platform/wide_string.h"
#include "png_decode.h"
#include "service/testing/running_service_fixture.h"

namespace install_program_test {
namespace {

namespace fs = std::filesystem;
using platform::testing::ProgramResult;
using platform::testing::run_program;

ProgramResult install(const std::vector<std::string>& args) { return run_program("mk900-install", args); }

class InstallProgram : public platform::testing::RootTest {};

// A wrong command line exits 2 and says what is wrong; --help names every
// option.
TEST_F(InstallProgram, SaysWhatIsWrongWithTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "mk900-install: unknown option '--bogus' (see --help)\n"},
      {{"extra"}, "mk900-install: unexpected argument 'extra' (see --help)\n"},
      {{"--service", "--digit", "12"}, "mk900-install: --digit takes one digit from 0 to 9, not '12' (see --help)\n"},
      {{"--service", "--digit"}, "mk900-install: --digit needs a value (see --help)\n"},
      {{"--digit", "1"}, "mk900-install: --digit goes with --service (see --help)\n"},
      {{"--remove", "--share-group", "0"}, "mk900-install: --share-group cannot go with --remove (see --help)\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult run = install(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.args[0];
    EXPECT_EQ(run.errors, c.says);
  }
  const ProgramResult help = install({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"--serial", "--path", "--remove", "--share-group", "--service", "--digit", "--launcher"}) {
    EXPECT_NE(help.output.find("\n" + std::string(option) + " "), std::string::npos) << option;
  }
}

// The root gets copies: a change there never reaches the build's files.
TEST_F(InstallProgram, PlacesCopiesOfTheBuildsFiles) {
  const ProgramResult run = install({});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  for (std::string_view name : mk900install::kSystemLibraries) {
    const fs::path placed = platform::SystemRoot::system_dir() / name;
    EXPECT_FALSE(fs::equivalent(placed, platform::testing::build_lib_dir() / name)) << placed << " is the build's file";
  }
}

class InstallBesideAService : public servicetest::RunningServiceTest {
 protected:
  static std::string scanner_keys() {
    std::string keys;
    for (const scantool::InstalledScanner& scanner : scantool::installed_scanners()) keys += scanner.key + " ";
    return keys;
  }
  ProgramResult scan(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.end(),
               {"--resolution", "100", "--area", "0,0,20,20", "--output", (root_.path() / "page.png").string()});
    return run_program("mk900-scan", all);
  }
  // Scans with `args` and reads the page back; false when either failed.
  bool scan_page(const std::vector<std::string>& args, toolstest::Image& page) {
    const ProgramResult run = scan(args);
    return run.exit_code == 0 && toolstest::decode_png(root_.path() / "page.png", page);
  }
};

// --share-group alone changes the sharing only: no scanner appears, and the
// running service keeps serving.
TEST_F(InstallBesideAService, ShareGroupAloneChangesOnlyTheSharing) {
  const ProgramResult shared = install({"--share-group", std::to_string(::getegid())});
  ASSERT_EQ(shared.exit_code, 0) << shared.errors;
  EXPECT_EQ(shared.output, "the system root is shared with group " + std::to_string(::getegid()) +
                               "\nrestarted MK900HS_0000_0 to serve the shared root\n");
  EXPECT_EQ(scanner_keys(), "0000 ");
  for (const char* via : {"service", "inproc"}) {
    const ProgramResult run = scan({"--via", via});
    EXPECT_EQ(run.exit_code, 0) << via << ": " << run.errors;
  }
}

// Scans a page as `member` of `group` with `tool` (a reachable copy of
// mk900-scan) on each road that asks for the device-present event; the
// member's exit status, 0 when every road gave a page.
int member_scans(uid_t member, gid_t group, const fs::path& tool) {
  platform::testing::UserChild child(member, group, [&] {
    char folder[] = "/tmp/mk900-member-XXXXXX";
    CHILD_CHECK(::mkdtemp(folder) != nullptr);
    int failed = 0;
    for (const char* via : {"inproc", "service", "lld"}) {
      const ProgramResult run = run_program(tool.string(),
                                            {"--via", via, "--resolution", "100", "--area", "0,0,20,20", "--output",
                                             (fs::path(folder) / "page.png").string()},
                                            {.folder = folder, .variables = {}});
      if (run.exit_code == 0) continue;
      std::fprintf(stderr, "the member --via %s: exit %d: %s", via, run.exit_code, run.errors.c_str());
      ++failed;
    }
    fs::remove_all(folder);
    return failed == 0 ? 0 : 1;
  });
  return child.Wait();
}

// The file of the service's device-present event for the emulated scanner.
fs::path present_event_file(const std::string& device) {
  return platform::testing::mapping_file(
      platform::to_utf8(mk900::device_present_event_name(platform::to_utf16(device))));
}

// Expects the mode and group of `file`.
void expect_mode(const fs::path& file, mode_t mode, gid_t group) {
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
  EXPECT_EQ(st.st_mode & 07777, mode) << file << std::oct << " is 0" << (st.st_mode & 07777);
  EXPECT_EQ(st.st_gid, group) << file;
}

// The root shared with a group that no user has before the service starts,
// whose members the tests run as other users.
using SharedInstallBesideAService = servicetest::SharedRoot<InstallBesideAService>;

// --share-group run again with the same group, as when a member is added,
// keeps each file's own protection: the service's device-present event
// stays protected (0640: members wait on it, and neither set nor reset it)
// and the local server's locks stay their owner's alone. The running
// service, not restarted, goes on serving its members and its owner.
TEST_F(SharedInstallBesideAService, ShareGroupRunAgainKeepsTheServiceServingItsMembers) {
  const platform::testing::ReachableProgram tool("mk900-scan");
  ASSERT_FALSE(tool.path().empty()) << tool.error();
  const uid_t member = platform::testing::unused_user(63600);
  ASSERT_EQ(member_scans(member, group_, tool.path()), 0) << "before the share";
  const int service = servicetest::ServicePid();
  for (const char* time : {"first", "second"}) {
    SCOPED_TRACE(std::string(time) + " run");
    const ProgramResult shared = install({"--share-group", share_group_});
    ASSERT_EQ(shared.exit_code, 0) << shared.errors;
    EXPECT_EQ(shared.output, "the system root is shared with group " + share_group_ + "\n");
    expect_mode(present_event_file(emulator_.path()), 0640, group_);
    for (const auto& entry : fs::directory_iterator(platform::SystemRoot::com_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".lock") || name.ends_with(".start")) expect_mode(entry.path(), 0600, group_);
    }
    EXPECT_EQ(member_scans(member, group_, tool.path()), 0);
    const ProgramResult owners = scan({"--via", "inproc"});
    EXPECT_EQ(owners.exit_code, 0) << owners.errors;
  }
  EXPECT_EQ(servicetest::ServicePid(), service) << "the service was started again";
}

// --share-group on a private root beside its running service: the service
// is started again to serve the shared root (as a running service keeps
// the sharing it started with), its device-present event is protected
// (0640) with the group, and a member scans on every road that asks for it.
TEST_F(InstallBesideAService, ShareGroupOnAPrivateRootLetsTheMembersScanOnceTheServiceRestarted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a member of the shared root as another user";
  const platform::testing::ReachableProgram tool("mk900-scan");
  ASSERT_FALSE(tool.path().empty()) << tool.error();
  const gid_t group = platform::testing::unused_group(63500);
  const ProgramResult shared = install({"--share-group", std::to_string(group)});
  ASSERT_EQ(shared.exit_code, 0) << shared.errors;
  EXPECT_EQ(shared.output, "the system root is shared with group " + std::to_string(group) +
                               "\nrestarted MK900HS_0000_0 to serve the shared root\n");
  ASSERT_TRUE(servicetest::WaitFor([&] { return servicetest::PresentEvent(emulator_.path()) == 1; }, 10000));
  expect_mode(present_event_file(emulator_.path()), 0640, group);
  EXPECT_EQ(member_scans(platform::testing::unused_user(63600), group, tool.path()), 0);
}

// A second scanner's service with the first one's digit would serve the same
// class: it is refused with the digit to use, installing nothing, and with that digit both
// scanners are served; removing one service leaves the other's registered.
TEST_F(InstallBesideAService, SecondScannersServiceNeedsADigitOfItsOwn) {
  devsim::testing::RunningEmulator second(std::string(mk900::kSerialUnit2), {"--page", "pattern"});
  ASSERT_TRUE(second.started());
  const std::string serial(mk900::kSerialUnit2);
  ProgramResult run = install({"--serial", serial, "--service"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors,
            "mk900-install: the service digit 0 is taken by MK900HS_0000_0 (scanner 0000), which serves the same "
            "class: install this scanner's service with --digit 1\n");
  EXPECT_EQ(servicetest::ServiceState(), SERVICE_RUNNING);
  EXPECT_EQ(scanner_keys(), "0000 ") << "the refused install left the second scanner installed";

  run = install({"--serial", serial, "--service", "--digit", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_TRUE(run.output.starts_with("installed: ")) << run.output;
  EXPECT_NE(run.output.find("MK900HS_0001_1"), std::string::npos) << run.output;
  EXPECT_EQ(servicetest::ServiceState("MK900HS_0001_1"), SERVICE_RUNNING);
  // Each scanner's page is its own (0000 the chart, 0001 the pattern), on
  // the default road and through the service alike.
  std::map<std::string, toolstest::Image> pages;
  for (const char* device : {"0000", "0001"}) {
    for (const char* via : {"inproc", "service"}) {
      toolstest::Image page;
      ASSERT_TRUE(scan_page({"--via", via, "--device", device}, page)) << device << " via " << via;
      if (!pages.contains(device)) pages[device] = page;
      EXPECT_EQ(page.data, pages[device].data) << device << " via " << via;
    }
  }
  EXPECT_NE(pages["0000"].data, pages["0001"].data) << "both pages came from one scanner";

  // With 0000's service stopped, a scan of 0000 never gets 0001's page.
  ASSERT_EQ(run_program("mk900-sc", {"stop", "MK900HS_0000_0"}).exit_code, 0);
  ASSERT_TRUE(servicetest::WaitForServiceState(SERVICE_STOPPED, 10000));
  for (const char* via : {"inproc", "service"}) {
    toolstest::Image page;
    if (scan_page({"--via", via, "--device", "0000"}, page)) {
      EXPECT_EQ(page.data, pages["0000"].data) << "0000 via " << via;
    }
  }

  run = install({"--serial", serial, "--service", "--digit", "1", "--remove"});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  run = run_program("mk900-scan", {"--list"});
  EXPECT_NE(run.output.find("service: registered\tin-process client: registered"), std::string::npos) << run.output;
  run = scan({"--device", "0000"});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
}

}  // namespace
}  // namespace install_program_test
