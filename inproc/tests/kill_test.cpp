// The in-process client's process killed (SIGKILL) at chosen points of a
// scan through the running service: after open and lock, while a Produce's
// Read runs (the emulator paced at USB 2.0 speed), and between two Produce
// calls. After each kill the service takes the buffers the client left and
// a new mk900-scan scans a whole page, the same as before, from the same
// service process. MK900_KILL_ROUNDS sets the rounds
// (default 2), so a long run is one command.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/object_files.h"
#include "platform/testing/program_run.h"
#include "service/testing/running_service_fixture.h"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test client's page: more than its ring holds, so that it takes
// several Produce calls and its Reads run for a while at USB 2.0 speed.
const std::vector<std::string> kClientPage = {"--mode", "colour", "--resolution", "600"};
// mk900-scan's page after each kill.
const std::vector<std::string> kCheckPage = {"--mode", "colour", "--resolution", "150", "--area", "0,0,80,60"};

int rounds() {
  const char* text = std::getenv("MK900_KILL_ROUNDS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : 2;
}

// inproc_test_client with pipes on its stdin (the go-ahead) and stdout
// (its step lines); killed and reaped at the end at the latest.
class StepClient {
 public:
  explicit StepClient(std::vector<std::string> args) {
    const std::string program = platform::testing::build_program("inproc_test_client").string();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    go_ahead_ = in[1];
    lines_ = ::fdopen(out[0], "r");
  }
  ~StepClient() {
    kill();
    if (lines_) std::fclose(lines_);
    if (go_ahead_ >= 0) ::close(go_ahead_);
  }
  StepClient(const StepClient&) = delete;
  StepClient& operator=(const StepClient&) = delete;

  // Reads step lines until one starts with `prefix`; false at the end of
  // the output (the client ended).
  bool wait_for(const std::string& prefix) {
    char text[256];
    while (lines_ && std::fgets(text, sizeof text, lines_)) {
      if (std::string(text).rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // SIGKILL and reap; true when the signal ended it.
  bool kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int go_ahead_ = -1;
  FILE* lines_ = nullptr;
};

class InprocKill : public servicetest::RunningServiceTest {
 protected:
  InprocKill() : RunningServiceTest({"--pace", "usb2"}) {}

  // mk900-scan's page into `file`. Right after a kill the service may not
  // have let go of the dead client yet (its reap runs every 2 s): a busy
  // answer is tried again for up to 30 s.
  void scan_page(const fs::path& file) {
    std::vector<std::string> args = kCheckPage;
    args.insert(args.end(), {"--output", file.string()});
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      const auto run = platform::testing::run_program("mk900-scan", args);
      if (run.exit_code == 0) return;
      const bool busy = run.exit_code == 1 && run.errors.find("busy") != std::string::npos;
      if (!busy || std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "mk900-scan: " << run.exit_code << " " << run.errors;
        return;
      }
      std::this_thread::sleep_for(200ms);
    }
  }
  static std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Waits up to 30 s for the emulator's command log to show an image READ.
  bool image_read_seen() {
    for (int i = 0; i < 600; ++i) {
      if (emulator_.ctl("log").output.find("cdb 28 00 00") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(InprocKill, KilledClientsLeaveTheServiceScanning) {
  const fs::path reference = root_.path() / "reference.png";
  scan_page(reference);
  ASSERT_FALSE(HasFailure());
  const int service = servicetest::ServicePid();
  ASSERT_NE(service, 0);

  for (int round = 1; round <= rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto check = [&](const char* point) {
      SCOPED_TRACE(point);
      const fs::path page = root_.path() / "page.png";
      fs::remove(page);
      scan_page(page);
      EXPECT_EQ(content(page), content(reference));
      EXPECT_EQ(servicetest::ServicePid(), service) << "the service restarted";
    };
    // Where the client is killed: after the step line it waits at (with
    // --pause), or, without a pause, once the emulator shows an image READ
    // of the Produce that follows `seen`.
    const struct {
      const char* point;
      const char* pause;
      const char* seen;
    } points[] = {{"after open and lock", "locked", "locked"},
                  {"during a Produce", nullptr, "configured"},
                  {"between two Produce calls", "produce", "produce 1 0x00000000"}};
    for (const auto& p : points) {
      std::vector<std::string> args = kClientPage;
      if (p.pause) args.insert(args.begin(), {"--pause", p.pause});
      ASSERT_EQ(emulator_.ctl("log clear").exit_code, 0);
      StepClient client(args);
      ASSERT_TRUE(client.wait_for(p.seen)) << p.point;
      if (!p.pause) {
        ASSERT_TRUE(image_read_seen()) << p.point;
      }
      ASSERT_TRUE(client.kill()) << p.point;
      // Its buffers go once the service notices the end of its session.
      EXPECT_TRUE(servicetest::WaitFor([] { return platform::testing::abandoned_object_files().empty(); }, 30000))
          << p.point << ": " << platform::testing::abandoned_object_files().front();
      check(p.point);
    }
  }
}

}  // namespace
