// mk900-devsim as a program: what it writes into the root, whom it stops,
// how many connections it takes, and what it tells the user.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "devsim/mk900.h"
#include "devsim/testing/device_test_support.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/emulator_protocol.h"
#include "platform/device/still_image.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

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
  EXPECT_TRUE(fs::is_symlink(run / "stillimage-hvn90001234.status"));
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

TEST_F(EmulatorProgramTest, ARootWritableByOthersIsRefused) {
  ASSERT_EQ(::chmod(root_.path().c_str(), 0777), 0);
  const auto result = run_program("mk900-devsim", {"--daemon"});
  ::chmod(root_.path().c_str(), 0700);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.errors.find(root_.path().string() + " is writable by other users"), std::string::npos)
      << result.errors;
  EXPECT_TRUE(platform::emulator::list_endpoints().empty());
}

}  // namespace
}  // namespace devsim
