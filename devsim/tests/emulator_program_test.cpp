// mk900-devsim as a program: what it writes into the root, whom it stops,
// how many connections it takes, what it tells the user, and what the other
// users of a shared root may do with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "devsim/device_server.h"
#include "devsim/mk900.h"
#include "devsim/testing/device_test_support.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/emulator_protocol.h"
#include "platform/device/still_image.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/stray_entry.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/user_child.h"
#include "platform/testing/user_ids.h"

namespace devsim {
namespace {

namespace fs = std::filesystem;
namespace emu = platform::emulator;
using platform::StillImageDevice;
using testing::run_program;
using testing::RunningEmulator;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EmulatorProgramTest : public platform::testing::RootTest {
 protected:
  // A file outside the root that a planted link points at.
  fs::path victim(const char* name) {
    const fs::path file = root_.path().parent_path() / (root_.path().filename().string() + "-" + name);
    std::ofstream(file) << "not the emulator's";
    victims_.push_back(file);
    return file;
  }
  ~EmulatorProgramTest() override {
    for (const auto& file : victims_) fs::remove(file);
  }

  std::vector<fs::path> victims_;
};

TEST_F(EmulatorProgramTest, PlantedLinksInTheRunFolderAreNeverWrittenThrough) {
  const fs::path run = platform::SystemRoot::run_dir();
  const fs::path old_temp = victim("status-new"), status = victim("status");
  fs::create_symlink(old_temp, run / "stillimage-hvn90001234.status-new");
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  fs::remove(run / "stillimage-hvn90001234.status");
  fs::create_symlink(status, run / "stillimage-hvn90001234.status");
  // Unplugging writes the status file again (asked on the control socket,
  // as the emulator is no longer listed).
  platform::UniqueFd control;
  ASSERT_EQ(platform::connect_unix(run / "stillimage-hvn90001234.ctl", control), ERROR_SUCCESS);
  const std::string unplug = "unplug";
  ASSERT_EQ(emu::write_frame(control.get(), emu::FrameType::control, 0,
                             {reinterpret_cast<const BYTE*>(unplug.data()), unplug.size()}),
            ERROR_SUCCESS);
  emu::Frame reply;
  EXPECT_EQ(emu::read_frame(control.get(), reply, platform::deadline_after(std::chrono::seconds(10))), ERROR_SUCCESS);
  // The link is replaced, not followed.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run / "stillimage-hvn90001234.status")));
  EXPECT_EQ(read_text(old_temp), "not the emulator's");
  EXPECT_EQ(read_text(status), "not the emulator's");
}

TEST_F(EmulatorProgramTest, APlantedLinkAtTheNvmFileIsNeitherReadNorWritten) {
  const fs::path target = victim("nvm");
  std::ofstream(target, std::ios::binary) << std::string(128, '\xAB');
  Mk900Options options;
  options.state_dir = root_.path() / "state";
  fs::create_directories(options.state_dir);
  fs::create_symlink(target, options.state_dir / "mk900-HVN90001234.nvm");
  Mk900 model(options);
  EXPECT_NE(model.nvm()[0], 0xAB) << "the block came through the link";
  std::array<BYTE, 128> block = model.nvm();
  block[0] ^= 1;
  model.set_nvm(block);
  EXPECT_EQ(model.nvm(), block) << "kept in memory";
  EXPECT_TRUE(fs::is_symlink(options.state_dir / "mk900-HVN90001234.nvm"));
  EXPECT_EQ(read_text(target), std::string(128, '\xAB'));
}

TEST_F(EmulatorProgramTest, StopSignalsOnlyTheEmulator) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  const pid_t bystander = ::fork();
  ASSERT_GE(bystander, 0);
  if (bystander == 0) {
    ::pause();
    ::_exit(0);
  }
  // The status file names the bystander.
  const fs::path status = platform::SystemRoot::run_dir() / "stillimage-hvn90001234.status";
  std::string text = read_text(status);
  const size_t at = text.find("pid=");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, text.find('\n', at) - at, "pid=" + std::to_string(bystander));
  std::ofstream(status, std::ios::trunc) << text;
  ASSERT_EQ(emulator.pid(), bystander);

  EXPECT_EQ(run_program("mk900-devsim", {"stop"}).exit_code, 0);
  EXPECT_TRUE(platform::emulator::list_endpoints().empty()) << "the emulator stopped";
  int wstatus = 0;
  EXPECT_EQ(::waitpid(bystander, &wstatus, WNOHANG), 0) << "the bystander was signalled";
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, &wstatus, 0);
}

TEST_F(EmulatorProgramTest, ConnectionsPastTheBoundAreTurnedAway) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  std::vector<std::unique_ptr<StillImageDevice>> handles;
  DWORD error = ERROR_SUCCESS;
  for (int i = 0; i < 64; ++i) {
    handles.push_back(StillImageDevice::open(emulator.path(), StillImageDevice::Mode::normal, error));
    ASSERT_TRUE(handles.back()) << "open " << i + 1 << ": error " << error;
  }
  EXPECT_FALSE(StillImageDevice::open(emulator.path(), StillImageDevice::Mode::normal, error));
  EXPECT_EQ(error, ERROR_BUSY);
  EXPECT_TRUE(testing::inquiry_ok(*handles.back())) << "the served connections go on";
  handles.pop_back();
  auto again = StillImageDevice::open(emulator.path(), StillImageDevice::Mode::normal, error);
  ASSERT_TRUE(again) << error;
  EXPECT_TRUE(testing::inquiry_ok(*again));
}

// Told to, the emulator turns every new connection away as at the bound,
// and serves those it has.
TEST_F(EmulatorProgramTest, ConnectionsCanBeTurnedAwayAsAtTheBound) {
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  DWORD error = ERROR_SUCCESS;
  const auto served = StillImageDevice::open(emulator.path(), StillImageDevice::Mode::normal, error);
  ASSERT_TRUE(served) << error;
  ASSERT_EQ(emulator.ctl("connections refuse").exit_code, 0);
  EXPECT_FALSE(StillImageDevice::open(emulator.path(), StillImageDevice::Mode::normal, error));
  EXPECT_EQ(error, ERROR_BUSY);
  EXPECT_TRUE(testing::inquiry_ok(*served));
  ASSERT_EQ(emulator.ctl("connections accept").exit_code, 0);
  EXPECT_TRUE(StillImageDevice::open(emulator.path(), StillImageDevice::Mode::normal, error)) << error;
}

TEST_F(EmulatorProgramTest, TellsTheUserWhatIsWrong) {
  const auto help = run_program("mk900-devsim", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("ctl help"), std::string::npos) << help.output;

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string said;
  };
  const fs::path missing = root_.path() / "no-such-page.png";
  for (const Case& c :
       {Case{{"--serial", "HVN-1"}, 2, "--serial HVN-1"}, Case{{"--profile", "mk800"}, 2, "--profile mk800"},
        Case{{"--bogus"}, 2, "--bogus"}, Case{{"--daemon", "--page", missing.string()}, 1, missing.string()},
        Case{{"ctl", "help"}, 1, "no emulator runs under"}}) {
    SCOPED_TRACE(c.args.front());
    const auto result = run_program("mk900-devsim", c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_NE(result.errors.find(c.said), std::string::npos) << result.errors;
  }

  RunningEmulator first, second("HVN90005678");
  ASSERT_TRUE(first.started() && second.started());
  const auto again = run_program("mk900-devsim", {"--daemon"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.errors.find("already running"), std::string::npos) << again.errors;
  const auto ambiguous = run_program("mk900-devsim", {"ctl", "help"});
  EXPECT_EQ(ambiguous.exit_code, 1);
  EXPECT_NE(ambiguous.errors.find("2 emulators run"), std::string::npos) << ambiguous.errors;
  EXPECT_NE(ambiguous.errors.find("--serial"), std::string::npos) << ambiguous.errors;
}

// Asking after the emulators of a root that does not exist says so and
// makes nothing.
TEST_F(EmulatorProgramTest, ARootThatDoesNotExistIsSaidAndNotMade) {
  const fs::path missing = root_.path() / "no-root";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ctl", "help"}, std::vector<std::string>{"stop"}, std::vector<std::string>{"list"}}) {
    SCOPED_TRACE(args.front());
    const auto result = run_program("mk900-devsim", args, {{}, {"MK900_ROOT=" + missing.string()}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.errors.find(missing.string() + ": the system root does not exist"), std::string::npos)
        << result.errors;
    EXPECT_FALSE(fs::exists(missing));
  }
}

TEST_F(EmulatorProgramTest, ARootWritableByOthersIsRefused) {
  ASSERT_EQ(::chmod(root_.path().c_str(), 0777), 0);
  const auto result = run_program("mk900-devsim", {"--daemon"});
  ::chmod(root_.path().c_str(), 0700);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.errors.find(root_.path().string() + " is writable by other users"), std::string::npos)
      << result.errors;
  EXPECT_TRUE(platform::emulator::list_endpoints().empty());
}

// The root shared with a group that no user has, whose member the test
// runs as another user; skipped unless the test runs as root, which alone
// may take other user ids.
class EmulatorMemberTest : public EmulatorProgramTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a member of the shared root as another user";
    std::string problem;
    ASSERT_TRUE(platform::SystemRoot::share_with_group(std::to_string(group_), problem)) << problem;
  }

  const gid_t group_ = platform::testing::unused_group(63700);
  const uid_t member_ = platform::testing::unused_user(63700);
};

// A member scans with the owner's emulator but neither controls it (its
// page would be read as the owner, its unit unplugged) nor stops it: each
// is refused with a sentence, and the emulator runs on as it was.
TEST_F(EmulatorMemberTest, AMemberScansButNeitherControlsNorStopsTheEmulator) {
  const platform::testing::ReachableProgram devsim("mk900-devsim");
  ASSERT_FALSE(devsim.path().empty()) << devsim.error();
  RunningEmulator emulator;
  ASSERT_TRUE(emulator.started());
  // A page in a folder only the owner may enter (whether it is there is
  // not the member's to learn).
  const fs::path hidden = root_.path() / "owner-only" / "page.png";
  fs::create_directory(hidden.parent_path());
  fs::permissions(hidden.parent_path(), fs::perms::owner_all);
  const std::string nvm = emulator.ctl("nvm").output;
  const fs::path lock = platform::SystemRoot::run_dir() / "stillimage-hvn90001234.lock";
  struct Refused {
    std::vector<std::string> args;
    std::string said;
  };
  const std::string control_refused = std::string(kOwnUserOnly);
  const std::vector<Refused> refused{{{"ctl", "page", hidden.string()}, control_refused},
                                     {{"ctl", "unplug"}, control_refused},
                                     {{"ctl", "nvm", "poke", "0", "ff"}, control_refused},
                                     {{"stop"}, "only its owner may stop it"}};
  platform::testing::UserChild member(member_, group_, [&] {
    int failures = 0;
    for (const Refused& r : refused) {
      const testing::ProgramResult result = run_program(devsim.path().string(), r.args);
      const std::string said = result.output + result.errors;
      if (result.exit_code != 1 || said.find(r.said) == std::string::npos ||
          said.find("not a file") != std::string::npos) {
        std::fprintf(stderr, "%s: exit %d: %s\n", r.args.back().c_str(), result.exit_code, said.c_str());
        ++failures;
      }
    }
    CHILD_CHECK(failures == 0);
    // The lock is the owner's alone; the member still finds the unit and
    // scans with it.
    CHILD_CHECK(::open(lock.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES);
    const std::vector<emu::Endpoint> listed = emu::list_endpoints();
    CHILD_CHECK(listed.size() == 1 && listed[0].interface_path == emulator.path() && listed[0].present);
    DWORD error = ERROR_SUCCESS;
    const auto device = StillImageDevice::open(emulator.path(), StillImageDevice::Mode::normal, error);
    CHILD_CHECK(device && testing::inquiry_ok(*device));
    return 0;
  });
  EXPECT_EQ(member.Wait(), 0) << "the member";
  const std::vector<emu::Endpoint> listed = emu::list_endpoints();
  ASSERT_EQ(listed.size(), 1u) << "the emulator runs on";
  EXPECT_TRUE(listed[0].present) << "the unit stays plugged in";
  EXPECT_NE(emulator.ctl("status").output.find("plugged yes"), std::string::npos);
  EXPECT_EQ(emulator.ctl("nvm").output, nvm);
}

// A lock a member put under the emulator's name and holds keeps the
// owner's emulator from nothing: the owner's start replaces it.
TEST_F(EmulatorMemberTest, ALockAMemberHoldsKeepsTheOwnersEmulatorFromNothing) {
  const fs::path lock = platform::SystemRoot::run_dir() / "stillimage-hvn90001234.lock";
  platform::testing::Signal held, done;
  ASSERT_TRUE(held.ok() && done.ok());
  platform::testing::UserChild member(member_, group_, [&] {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    CHILD_CHECK(fd >= 0 && ::fchmod(fd, 0644) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    CHILD_CHECK(held.Give() && done.Take());
    return 0;
  });
  ASSERT_TRUE(held.Take()) << "the member did not take the lock";
  RunningEmulator emulator;
  EXPECT_TRUE(emulator.started());
  EXPECT_EQ(emu::list_endpoints().size(), 1u);
  EXPECT_TRUE(done.Give());
  EXPECT_EQ(member.Wait(), 0) << "the member";
}

// A member's start of an emulator is refused and leaves nothing under the
// emulator's names; and whatever a member puts there while they are free (a
// file of its own, a folder with a file in it, a symbolic link, a socket, a
// FIFO or a file nobody may open, at its lock, log, status file, device
// socket or control socket) keeps the owner's emulator from nothing: the
// owner's start takes the entry away (a folder with entries goes aside whole,
// within the folder). Both for an owner who is the administrator and for one
// who is not, who may neither open the member's unreadable file nor empty its
// folder.
TEST_F(EmulatorMemberTest, FilesAMemberPutUnderItsNamesKeepTheOwnersEmulatorFromNothing) {
  using platform::testing::Stray;
  const platform::testing::ReachableProgram devsim("mk900-devsim");
  ASSERT_FALSE(devsim.path().empty()) << devsim.error();
  const char* const suffixes[] = {".lock", ".log", ".status", ".sock", ".ctl"};
  for (const uid_t owner : {uid_t{0}, platform::testing::unused_user(member_ + 1)}) {
    const fs::path root = root_.path().string() + "-owned-" + std::to_string(owner);
    ASSERT_TRUE(fs::create_directory(root));
    ASSERT_EQ(::chown(root.c_str(), owner, group_), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
    const fs::path run = root / "run";
    const fs::path base = run / "stillimage-hvn90001234";
    const auto file = [&](const char* suffix) { return fs::path(base.native() + suffix); };
    // The folders moved aside in the run folder.
    const auto moved_aside = [&] {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(run)) {
        if (entry.path().filename().string().starts_with("aside-")) found.push_back(entry.path());
      }
      return found;
    };
    // Runs `body` as `uid` in the owner's root.
    const auto as = [&](uid_t uid, const std::function<int()>& body) {
      platform::testing::UserChild child(uid, group_, [&] {
        CHILD_CHECK(::setenv("MK900_ROOT", root.c_str(), 1) == 0);
        return body();
      });
      return child.Wait();
    };
    ASSERT_EQ(as(owner,
                 [&] {
                   std::string problem;
                   CHILD_CHECK(platform::SystemRoot::share_with_group(std::to_string(group_), problem));
                   return 0;
                 }),
              0)
        << "the owner shares the root";
    EXPECT_EQ(as(member_,
                 [&] {
                   const testing::ProgramResult result = run_program(devsim.path().string(), {"--daemon"});
                   if (result.exit_code != 1 ||
                       result.errors.find("only the root's owner runs emulators") == std::string::npos) {
                     std::fprintf(stderr, "exit %d: %s\n", result.exit_code, result.errors.c_str());
                     return 1;
                   }
                   for (const char* suffix : suffixes) CHILD_CHECK(!fs::exists(file(suffix)));
                   return 0;
                 }),
              0)
        << "the member's start";
    for (const char* suffix : suffixes) {
      for (const auto& s : platform::testing::kStrayKinds) {
        SCOPED_TRACE(std::string(s.what) + " at the emulator's " + suffix + ", owner uid " + std::to_string(owner));
        for (const char* name : suffixes) fs::remove_all(file(name));
        for (const fs::path& folder : moved_aside()) fs::remove_all(folder);
        ASSERT_EQ(as(member_,
                     [&] {
                       CHILD_CHECK(platform::testing::plant(s.kind, file(suffix)));
                       return 0;
                     }),
                  0)
            << "the member planted nothing";
        EXPECT_EQ(as(owner,
                     [&] {
                       // Bounded: a start that waited on the member's entry
                       // would never end.
                       platform::testing::BackgroundProgram started(devsim.path().string(), {"--daemon"});
                       const std::optional<int> code = started.wait_for_exit(std::chrono::seconds(20));
                       if (code != 0)
                         std::fprintf(stderr, "exit %d: %s\n", code.value_or(-1), started.errors().c_str());
                       CHILD_CHECK(code == 0);
                       struct stat st {};
                       CHILD_CHECK(::stat(file(".log").c_str(), &st) == 0 && st.st_uid == owner &&
                                   (st.st_mode & 07777) == 0640);
                       CHILD_CHECK(run_program(devsim.path().string(), {"stop"}).exit_code == 0);
                       return 0;
                     }),
                  0)
            << "the owner's emulator";
        if (s.kind == Stray::kFolderWithAFile) {
          const std::vector<fs::path> aside = moved_aside();
          EXPECT_EQ(aside.size(), 1u) << "the folder moved aside";
          for (const fs::path& folder : aside) EXPECT_TRUE(fs::exists(folder / "kept")) << folder;
        }
      }
    }
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace devsim
