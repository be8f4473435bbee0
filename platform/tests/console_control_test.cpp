#include "platform/console_control.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "object_child.h"

namespace platform {
namespace {

// The handlers run in a forked child and report each call as a line
// "<name>:<ctrl type>" on a pipe the test reads.
int g_report_fd = -1;

void report(const char* name, DWORD ctrl_type) {
  const std::string line = std::string(name) + ":" + std::to_string(ctrl_type) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(g_report_fd, line.data(), line.size());
}

BOOL first_handler(DWORD ctrl_type) {
  report("first", ctrl_type);
  return FALSE;
}

// Takes only the log-off event, as a service keeps running when its user
// logs off.
BOOL second_handler(DWORD ctrl_type) {
  report("second", ctrl_type);
  return ctrl_type == CTRL_LOGOFF_EVENT ? TRUE : FALSE;
}

class ConsoleControlTest : public testing::RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // A child that registers `setup`'s handlers, says "ready" and waits for
  // signals.
  std::unique_ptr<testing::ObjectChild> start_child(void (*setup)()) {
    const int fd = fds_[1];
    auto child = std::make_unique<testing::ObjectChild>([fd, setup] {
      g_report_fd = fd;
      setup();
      report("ready", 0);
      for (;;) ::pause();
      return 0;
    });
    EXPECT_EQ(read_lines(1), "ready:0\n");
    return child;
  }

  // The next `count` lines the child wrote (waiting at most 10 s for each).
  std::string read_lines(int count) {
    std::string text;
    while (count > 0) {
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      char c = 0;
      if (::read(fds_[0], &c, 1) != 1) break;
      text += c;
      if (c == '\n') --count;
    }
    return text;
  }

  int fds_[2] = {-1, -1};
};

void register_both() {
  SetConsoleCtrlHandler(first_handler, TRUE);
  SetConsoleCtrlHandler(second_handler, TRUE);
}

TEST_F(ConsoleControlTest, HandlersRunLastRegisteredFirstUntilOneTakesTheEvent) {
  auto child = start_child(register_both);
  ASSERT_TRUE(child->started());
  ::kill(child->pid(), SIGHUP);
  EXPECT_EQ(read_lines(1), "second:5\n");
  ::kill(child->pid(), SIGHUP);
  EXPECT_EQ(read_lines(1), "second:5\n") << "the process lives on after a handled event";

  // Nobody takes an interrupt: both run, and the process ends as by default.
  ::kill(child->pid(), SIGINT);
  EXPECT_EQ(read_lines(2), "second:0\nfirst:0\n");
  EXPECT_EQ(child->exit_status(), 128 + SIGINT);
}

TEST_F(ConsoleControlTest, EachSignalBringsItsEventAndEndsTheProcessWhenUnhandled) {
  struct Case {
    int signal_number;
    DWORD ctrl_type;
  };
  for (const Case& c : {Case{SIGINT, CTRL_C_EVENT}, Case{SIGTERM, CTRL_SHUTDOWN_EVENT}}) {
    auto child = start_child([] { SetConsoleCtrlHandler(first_handler, TRUE); });
    ::kill(child->pid(), c.signal_number);
    EXPECT_EQ(read_lines(1), "first:" + std::to_string(c.ctrl_type) + "\n");
    EXPECT_EQ(child->exit_status(), 128 + c.signal_number);
  }
}

TEST_F(ConsoleControlTest, RemovedHandlerIsNotCalled) {
  auto child = start_child([] {
    register_both();
    if (!SetConsoleCtrlHandler(second_handler, FALSE)) report("remove failed", 0);
    if (SetConsoleCtrlHandler(second_handler, FALSE) || last_error() != ERROR_INVALID_PARAMETER) {
      report("second removal accepted", 0);
    }
  });
  ::kill(child->pid(), SIGHUP);
  EXPECT_EQ(read_lines(1), "first:5\n");
  EXPECT_EQ(child->exit_status(), 128 + SIGHUP);
}

}  // namespace
}  // namespace platform
