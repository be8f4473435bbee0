// mk900-scan's output on every road: the file is checked and held before the
// scanner is opened, so that what happens to its path while the scanner
// works does not move the page, and a FIFO that no one reads, or whose
// reader stops reading or goes away, never holds the scanner or a stop.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_content.h"
#include "platform/testing/program_run.h"
#include "platform/testing/user_child.h"
#include "platform/unix_socket.h"
#include "service/testing/running_service_fixture.h"

namespace scan_output_test {
namespace {

namespace fs = std::filesystem;
using platform::testing::BackgroundProgram;
using tools_testing::file_content;
using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;
constexpr char kLampNotice[] = "waiting for the scanner lamp to warm up";
constexpr int kExitCancelled = 130;
const std::vector<std::string> kRoads = {"inproc", "service", "lld", "driver"};

bool is_png(const fs::path& path) {
  const std::string text = file_content(path);
  return text.size() > 8 && text.compare(1, 3, "PNG") == 0;
}

// Whether a thread of process `pid` waits in the open of a FIFO for the
// other end.
bool waits_for_fifo_partner(pid_t pid) {
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (file_content(task.path() / "wchan") == "wait_for_partner") return true;
  }
  return false;
}

// A reader of a FIFO that opened it and reads nothing. The FIFO holds the
// least the system lets it: any page fills it.
class IdleReader {
 public:
  explicit IdleReader(const fs::path& fifo) : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_.valid()) ::fcntl(fd_.get(), F_SETPIPE_SZ, 1);
  }
  bool opened() const { return fd_.valid(); }
  // Whether the FIFO holds all it can: its writer waits for room.
  bool full() const {
    int queued = 0;
    return ::ioctl(fd_.get(), FIONREAD, &queued) == 0 && queued >= ::fcntl(fd_.get(), F_GETPIPE_SZ);
  }
  void leave() { fd_ = platform::UniqueFd(); }

 private:
  platform::UniqueFd fd_;
};

class ScanOutput : public servicetest::RunningServiceTest {
 protected:
  std::unique_ptr<BackgroundProgram> start_scan(const std::string& via, const fs::path& output,
                                                const std::string& area = "0,0,20,20") {
    auto run = std::make_unique<BackgroundProgram>(
        "mk900-scan",
        std::vector<std::string>{"--via", via, "--resolution", "100", "--area", area, "--output", output});
    EXPECT_TRUE(run->started());
    return run;
  }

  // Starts a scan of a page far larger than a FIFO holds into `fifo`, which
  // `reader` opened, and waits until the scan waits for room there.
  std::unique_ptr<BackgroundProgram> scan_until_fifo_full(const std::string& via, const fs::path& fifo,
                                                          const IdleReader& reader) {
    EXPECT_TRUE(reader.opened());
    auto run = start_scan(via, fifo, "a4");
    EXPECT_TRUE(servicetest::WaitFor([&] { return reader.full(); }, 60000)) << run->errors();
    EXPECT_EQ(run->wait_for_exit(0s), std::nullopt) << run->errors();
    return run;
  }

  // Scans a small page into a file: the scanner was given back.
  void scan_next_page(const std::string& via) {
    const fs::path page = root_.path() / "page.png";
    auto next = start_scan(via, page);
    EXPECT_EQ(next->wait_for_exit(60s), 0) << next->errors();
    EXPECT_TRUE(is_png(page));
    fs::remove(page);
  }

  // Starts a scan into `output` that waits for the scanner's lamp, runs
  // `meanwhile` once the scan says it waits, then lets the lamp come on;
  // the scan's exit status.
  int scan_while_lamp_warms(const std::string& via, const fs::path& output, const std::function<void()>& meanwhile) {
    EXPECT_EQ(emulator_.ctl("warmup 600000").exit_code, 0);
    EXPECT_EQ(emulator_.ctl("lamp off").exit_code, 0);
    auto scan = start_scan(via, output);
    const bool waits =
        servicetest::WaitFor([&] { return scan->errors().find(kLampNotice) != std::string::npos; }, 30000);
    EXPECT_TRUE(waits) << scan->errors();
    if (waits) meanwhile();
    EXPECT_EQ(emulator_.ctl("lamp on").exit_code, 0);
    const std::optional<int> exit_code = scan->wait_for_exit(60s);
    EXPECT_EQ(exit_code, 0) << scan->errors();
    return exit_code.value_or(-1);
  }
};

// A user whose folder root scans into swaps a folder of the output's path
// for a link to root's private folder while the scanner is being readied:
// the page lands in the folder that was checked, and root's file stays as
// it was. A file with other names that another file takes the name of
// meanwhile is the one written: every name it had shows the page.
TEST_F(ScanOutput, OutputIsHeldFromBeforeTheScannerIsOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs the administrator";
  const fs::path secret_folder = root_.path() / "private";
  fs::create_directory(secret_folder);
  ASSERT_EQ(::chmod(secret_folder.c_str(), 0700), 0);
  const fs::path secret = secret_folder / "page.png";
  const fs::path users = root_.path() / "users";
  const fs::path linked = root_.path() / "linked";
  fs::create_directory(linked);
  for (const std::string& via : kRoads) {
    SCOPED_TRACE(via);
    std::ofstream(secret) << "secret";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    fs::remove_all(users);
    fs::create_directories(users / "scans");
    ASSERT_EQ(::chown(users.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chown((users / "scans").c_str(), kOtherUser, kOtherUser), 0);
    const platform::UniqueFd held(::open(users.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    scan_while_lamp_warms(via, users / "scans" / "page.png", [&] {
      platform::testing::UserChild swapper(kOtherUser, kOtherUser, [&] {
        CHILD_CHECK(::renameat(held.get(), "scans", held.get(), "scans.old") == 0);
        CHILD_CHECK(::symlinkat(secret_folder.c_str(), held.get(), "scans") == 0);
        return 0;
      });
      EXPECT_EQ(swapper.Wait(), 0);
    });
    EXPECT_EQ(file_content(secret), "secret");
    EXPECT_TRUE(is_png(users / "scans.old" / "page.png"));

    const fs::path page = linked / "page.png";
    const fs::path other_name = linked / "also.png";
    fs::remove(page);
    fs::remove(other_name);
    std::ofstream(page) << "old";
    fs::create_hard_link(page, other_name);
    std::ofstream(linked / "other.png") << "other";
    scan_while_lamp_warms(via, page, [&] { fs::rename(linked / "other.png", page); });
    EXPECT_EQ(file_content(page), "other");
    EXPECT_TRUE(is_png(other_name));
  }
}

// A FIFO that no one reads: Ctrl-C ends the scan at once on every road, and
// the scanner is free for the next scan.
TEST_F(ScanOutput, CtrlCEndsTheWaitForAFifosReader) {
  const fs::path fifo = root_.path() / "unread.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& via : kRoads) {
    SCOPED_TRACE(via);
    auto stuck = start_scan(via, fifo);
    ASSERT_TRUE(servicetest::WaitFor([&] { return waits_for_fifo_partner(stuck->pid()); }, 30000)) << stuck->errors();
    const auto asked = std::chrono::steady_clock::now();
    stuck->signal(SIGINT);
    EXPECT_EQ(stuck->wait_for_exit(10s), kExitCancelled) << stuck->errors();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    stuck.reset();
    scan_next_page(via);
  }
}

// A reader that opened the FIFO and stopped reading: SIGINT or SIGTERM ends
// the scan that waits to write the rest within moments, as a stop does on
// every road, and the scanner is free for the next scan.
TEST_F(ScanOutput, StopEndsAWriteToAReaderThatStoppedReading) {
  const fs::path fifo = root_.path() / "unread.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<std::string, int>> cases = {{"inproc", SIGINT},  {"inproc", SIGTERM},  {"driver", SIGINT},
                                                          {"driver", SIGTERM}, {"service", SIGTERM}, {"lld", SIGINT}};
  for (const auto& [via, signal_number] : cases) {
    SCOPED_TRACE(via + " " + strsignal(signal_number));
    IdleReader reader(fifo);
    auto stuck = scan_until_fifo_full(via, fifo, reader);
    stuck->signal(signal_number);
    EXPECT_EQ(stuck->wait_for_exit(5s), kExitCancelled) << stuck->errors();
    EXPECT_NE(stuck->errors().find("mk900-scan: scan cancelled"), std::string::npos) << stuck->errors();
    stuck.reset();
    scan_next_page(via);
  }
}

// A reader that goes away before the page is whole: the scan fails with
// exit 1 and says so, on every road, rather than dying of SIGPIPE.
TEST_F(ScanOutput, AReaderThatGoesAwayIsSaid) {
  const fs::path fifo = root_.path() / "left.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& via : kRoads) {
    SCOPED_TRACE(via);
    IdleReader reader(fifo);
    auto left = scan_until_fifo_full(via, fifo, reader);
    reader.leave();
    EXPECT_EQ(left->wait_for_exit(30s), 1) << left->errors();
    EXPECT_NE(
        left->errors().find("mk900-scan: the reader of " + fifo.string() + " went away: the page was not written all"),
        std::string::npos)
        << left->errors();
    left.reset();
    scan_next_page(via);
  }
}

}  // namespace
}  // namespace scan_output_test
