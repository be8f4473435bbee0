// Scanning processes that die: a process killed at any point of its page
// leaves the scanner to the next process (which gets the same page byte for
// byte), a process waiting for the scanner takes it over, a living scan is
// never disturbed, and nothing of the killed jobs stays in the root. Real
// processes against mk900-devsim processes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmddriver/testing/scanner_fixture.h"
#include "devsim/testing/device_test_support.h"
#include "mk900/device_ids.h"
#include "platform/testing/temp_root.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using devsim::testing::RunningEmulator;

const std::string kUnit1(mk900::kSerialUnit1);
const std::string kUnit2(mk900::kSerialUnit2);

// One run of the scanning process; killed and reaped if still running.
class Client {
 public:
  // `option`: none, "--disk" or "--duplex" (the client's options).
  Client(const fs::path& folder, const std::string& serial, const std::string& name, const char* option)
      : output_(folder / (name + ".raw")), err_(folder / (name + ".err")) {
    std::string program = platform::testing::build_program("cmddriver_scan_client").string();
    std::vector<std::string> args{program, serial, output_.string()};
    if (option != nullptr) args.push_back(option);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Client() {
    if (pid_ > 0 && !reaped_) kill();
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool started() const { return pid_ > 0; }
  void kill() {
    ::kill(pid_, SIGKILL);
    wait();
  }
  // The exit code; -1 when killed.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string page() const { return read(output_); }
  std::string err() const { return read(err_); }
  // The files the run leaves for the test (not part of the root's state).
  void remove_files() const {
    fs::remove(output_);
    fs::remove(err_);
  }

 private:
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path output_;
  fs::path err_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

const char* spooled(bool disk) { return disk ? "--disk" : nullptr; }

// Files in the root and their bytes.
struct RootState {
  size_t files = 0;
  uintmax_t bytes = 0;
  bool operator==(const RootState&) const = default;
};

class KilledClientTest : public platform::testing::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(unit1_.started());
    reference_ = scan("reference");
    ASSERT_EQ(reference_.size(), size_t{640} * 544 * 3);
  }

  // One whole page of unit 1 by a process that lives.
  std::string scan(const std::string& name, bool disk = false) {
    Client client(root_.path(), kUnit1, name, spooled(disk));
    EXPECT_EQ(client.wait(), 0) << client.err();
    std::string page = client.page();
    client.remove_files();
    return page;
  }

  RootState root_state() const {
    RootState state;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      if (!entry.is_regular_file()) continue;
      ++state.files;
      state.bytes += entry.file_size();
    }
    return state;
  }

  RunningEmulator unit1_{kUnit1, {"--page", "pattern"}};
  std::string reference_;
};

// Killed while the device takes the job's last command before the page
// (RESERVE UNIT), in the middle of the page and in its last READ; each time
// with the page in memory and spooled to a file. The next process gets the
// same page, and the root holds what it held before.
TEST_F(KilledClientTest, NextProcessScansTheSamePageAfterAKill) {
  const RootState before = root_state();
  for (const char* fault : {"stall at 16", "stall at 28:00 nth 2", "stall at 28:00 nth 4"}) {
    for (const bool disk : {false, true}) {
      SCOPED_TRACE(std::string(fault) + (disk ? ", spooled" : ", in memory"));
      ASSERT_EQ(unit1_.ctl("log clear").exit_code, 0);
      ASSERT_EQ(unit1_.ctl(std::string("fault ") + fault).exit_code, 0);
      Client victim(root_.path(), kUnit1, "victim", spooled(disk));
      ASSERT_TRUE(victim.started());
      ASSERT_TRUE(unit1_.wait_for_log("stall")) << victim.err();
      victim.kill();
      victim.remove_files();
      EXPECT_TRUE(scan("next", disk) == reference_);
    }
  }
  EXPECT_TRUE(root_state() == before) << root_state().files << " files, " << root_state().bytes << " bytes; before "
                                      << before.files << ", " << before.bytes;
}

// A process waiting for the scanner while its holder is stuck mid-page takes
// the scanner over when the holder is killed.
TEST_F(KilledClientTest, WaitingProcessScansOnceItsHolderIsKilled) {
  ASSERT_EQ(unit1_.ctl("fault stall at 28:00 nth 2").exit_code, 0);
  Client holder(root_.path(), kUnit1, "holder", nullptr);
  ASSERT_TRUE(unit1_.wait_for_log("stall")) << holder.err();
  Client waiter(root_.path(), kUnit1, "waiter", nullptr);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // well inside the waiter's wait for the device
  holder.kill();
  EXPECT_EQ(waiter.wait(), 0) << waiter.err();
  EXPECT_TRUE(waiter.page() == reference_);
}

// A second process while a living one scans: it waits or is told the scanner
// is busy, and the living scan's page is whole.
TEST_F(KilledClientTest, LivingScanIsNeverDisturbedByASecondProcess) {
  ASSERT_EQ(unit1_.ctl("latency 100").exit_code, 0);
  ASSERT_EQ(unit1_.ctl("log clear").exit_code, 0);
  Client first(root_.path(), kUnit1, "first", nullptr);
  ASSERT_TRUE(unit1_.wait_for_log("cdb 28 00 00")) << first.err();
  Client second(root_.path(), kUnit1, "second", nullptr);
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_TRUE(first.page() == reference_);
  const int second_exit = second.wait();
  if (second_exit == 0) {
    EXPECT_TRUE(second.page() == reference_);
  } else {
    EXPECT_NE(second.err().find("error 150"), std::string::npos) << second.err();
  }
}

// Two processes spooling their pages to files at the same time in one root
// each keep their own file.
TEST_F(KilledClientTest, TwoJobsSpoolingAtOnceKeepTheirOwnFiles) {
  RunningEmulator unit2{kUnit2, {"--page", "pattern"}};
  ASSERT_TRUE(unit2.started());
  ASSERT_EQ(unit1_.ctl("latency 30").exit_code, 0);
  ASSERT_EQ(unit2.ctl("latency 30").exit_code, 0);
  Client one(root_.path(), kUnit1, "one", "--disk");
  Client two(root_.path(), kUnit2, "two", "--disk");
  EXPECT_EQ(one.wait(), 0) << one.err();
  EXPECT_EQ(two.wait(), 0) << two.err();
  EXPECT_TRUE(one.page() == reference_);
  EXPECT_TRUE(two.page() == reference_);
}

// A process killed between the two passes of a sheet on a unit that scans
// the rear side in a pass of its own (the unit holds the sheet turned over
// for that pass): the next process's job starts with the tray's next sheet,
// and its pages are that sheet's front and rear.
TEST_F(KilledClientTest, NextProcessScansTheNextSheetAfterAKillBetweenTheTwoPasses) {
  constexpr DWORD kWidth = 640;
  constexpr DWORD kLines = 544;
  RunningEmulator unit{kUnit2, {"--profile", "three-pass", "--page", "pattern"}};
  ASSERT_TRUE(unit.started());
  ASSERT_EQ(unit.ctl("paper 2").exit_code, 0);
  // Held at the rear pass's RESERVE UNIT: the front pass has ended, the
  // rear pass's SCAN has not come.
  ASSERT_EQ(unit.ctl("fault stall at 16 nth 2").exit_code, 0);
  Client victim(root_.path(), kUnit2, "victim", "--duplex");
  ASSERT_TRUE(victim.started());
  ASSERT_TRUE(unit.wait_for_log("stall")) << victim.err();
  victim.kill();
  victim.remove_files();
  ASSERT_EQ(unit.ctl("faults clear").exit_code, 0);

  Client next(root_.path(), kUnit2, "next", "--duplex");
  ASSERT_EQ(next.wait(), 0) << next.err();
  std::vector<BYTE> expected = cmddriver::testing::pattern_sheet(1, kWidth, kLines);
  const std::vector<BYTE> rear = cmddriver::testing::pattern_sheet(1, kWidth, kLines, true);
  expected.insert(expected.end(), rear.begin(), rear.end());
  EXPECT_TRUE(next.page() == std::string(expected.begin(), expected.end()));
  next.remove_files();
}

}  // namespace
