// mk900-sc against the platform's test service program, installed in a
// fresh root's Windows folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using platform::SystemRoot;
using platform::testing::ProgramResult;

// Runs mk900-sc with `args` and returns its exit code, stdout and stderr.
ProgramResult sc(const std::vector<std::string>& args) { return platform::testing::run_program("mk900-sc", args); }

class ScToolTest : public platform::testing::RootTest {
 protected:
  void SetUp() override {
    // Each test gets the test service program installed at this path in its fresh root's Windows
    // folder.
    program_ = SystemRoot::windows_dir() / "TestService.exe";
    platform::testing::install_program("mk900-test-service", program_);
  }
  void TearDown() override {
    // Only a running service is stopped, so a test that failed part way leaves no service process
    // behind.
    if (sc({"query", "TestService"}).output.find("RUNNING") != std::string::npos) sc({"stop", "TestService"});
  }

  // Polls `query` until what it prints holds `text`; false after 20 s.
  bool query_until(const std::string& text) {
    // A do-while, so the query runs at least once even if the deadline has passed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      const ProgramResult run = sc({"query", "TestService"});
      // Both streams are searched: a service that no longer exists is reported on stderr, not
      // stdout.
      if ((run.output + run.errors).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  fs::path program_;
};

TEST_F(ScToolTest, CreatesStartsControlsStopsAndDeletes) {
  // The image path is given in quotes here and plain in the second create, which must fail because
  // the name is taken, not because of its path.
  auto run = sc({"create", "TestService", "\"" + program_.string() + "\""});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(sc({"create", "TestService", program_.string()}).errors,
            "mk900-sc: create TestService: a service of that name exists already (error 1073)\n");
  // A newly created service is stopped until started.
  EXPECT_NE(sc({"query", "TestService"}).output.find("STATE: 1 STOPPED"), std::string::npos);

  run = sc({"start", "TestService"});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  // The start prints the state it reached and the controls the service accepts; pause is not among
  // them.
  EXPECT_NE(run.output.find("STATE: 4 RUNNING\nCONTROLS: STOP SHUTDOWN SESSIONCHANGE"), std::string::npos)
      << run.output;
  EXPECT_EQ(sc({"start", "TestService"}).errors,
            "mk900-sc: start TestService: the service is already running (error 1056)\n");
  EXPECT_NE(sc({"query", "TestService"}).output.find("RUNNING"), std::string::npos);

  // Interrogate, device events and a session change all reach the handler and exit 0.
  const std::vector<std::vector<std::string>> accepted = {
      {"interrogate", "TestService"},
      {"control", "TestService", "device", "arrival", "\\\\?\\usb#a"},
      {"control", "TestService", "device", "query-remove-failed", "\\\\?\\usb#a"},
      {"control", "TestService", "session", "7", "2"},
  };
  for (const auto& args : accepted) {
    run = sc(args);
    EXPECT_EQ(run.exit_code, 0) << args[0] << " " << run.errors;
  }
  // 130 reaches the handler, which refuses it with error 120; mk900-sc exits 1 with that answer.
  run = sc({"control", "TestService", "130"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors, "mk900-sc: control TestService: the service does not handle this control (error 120)\n")
      << "the handler's own answer";
  // Control 2 is turned away before the handler: it never appears in the controls file below.
  EXPECT_EQ(sc({"control", "TestService", "2"}).errors,
            "mk900-sc: control TestService: the service cannot take this control now (error 1061)\n")
      << "pause is not accepted";

  // Deleting the running service marks it; it goes when it stops.
  ASSERT_EQ(sc({"delete", "TestService"}).exit_code, 0);
  EXPECT_EQ(sc({"delete", "TestService"}).errors,
            "mk900-sc: delete TestService: the service is marked for deletion and goes when it stops (error 1072)\n");
  run = sc({"stop", "TestService"});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  // The stop returns while the service is still stopping; the query then waits until the marked
  // service is gone.
  EXPECT_NE(run.output.find("STOP_PENDING"), std::string::npos);
  EXPECT_TRUE(query_until("the service does not exist (error 1060)"));

  // The service writes one line for each control it received, in order: interrogate, both device
  // events, the session change, 130, and the final stop, which is 1. Pause is missing, since it
  // never reached the handler.
  std::ifstream file(SystemRoot::common_app_data_dir() / "TestService.controls");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"4 0 main", "11 32768 main name=\\\\?\\usb#a", "11 32770 main name=\\\\?\\usb#a",
                                      "14 7 main session=2", "130 0 main", "1 0 main"}));
}

// Every failure says in words what was wrong, with the number; a command
// line of no form of the usage exits 2 naming what is wrong with it.
TEST_F(ScToolTest, ErrorsAndUsage) {
  // Each case: the arguments, the exit code expected (1 for a failure the service manager reports,
  // 2 for a command line of no form of the usage), and the exact stderr.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* errors;
  } cases[] = {
      {{"query", "NoSuchService"}, 1, "mk900-sc: query NoSuchService: the service does not exist (error 1060)\n"},
      {{"stop", "NoSuchService"}, 1, "mk900-sc: stop NoSuchService: the service does not exist (error 1060)\n"},
      {{"query", "a\\b"}, 1, "mk900-sc: query a\\b: the service name is not valid (error 123)\n"},
      {{}, 2, "mk900-sc: no command given (see --help)\n"},
      {{"query"}, 2, "mk900-sc: query needs a service name (see --help)\n"},
      {{"query", "x", "extra"}, 2, "mk900-sc: too many arguments: query takes only a service name (see --help)\n"},
      {{"create", "x"}, 2, "mk900-sc: create needs a service name and an image path, and nothing more (see --help)\n"},
      {{"control", "x", "device", "plug", "p"},
       2,
       "mk900-sc: unknown device event 'plug' (arrival, remove or query-remove-failed) (see --help)\n"},
      {{"control", "x", "session", "9"},
       2,
       "mk900-sc: control session needs an event number from 1 to 8 and, after it, a session id (see --help)\n"},
      {{"control", "x", "12ab"},
       2,
       "mk900-sc: '12ab' is no control number, shutdown, device or session (see --help)\n"},
      {{"restart", "x"}, 2, "mk900-sc: unknown command 'restart' (see --help)\n"},
      {{"--force", "stop", "x"}, 2, "mk900-sc: unknown option '--force' (see --help)\n"},
  };
  for (const auto& test : cases) {
    const ProgramResult run = sc(test.args);
    // The arguments are printed so that a failure shows which case failed.
    EXPECT_EQ(run.exit_code, test.exit_code) << testing::PrintToString(test.args);
    EXPECT_EQ(run.errors, test.errors);
  }
  const ProgramResult help = sc({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* command : {"create", "start", "stop", "query", "interrogate", "delete", "control"}) {
    // Each command is listed on its own line, indented two spaces and followed by <name>.
    EXPECT_NE(help.output.find("\n  " + std::string(command) + " <name>"), std::string::npos) << command;
  }
}

// A service that stops as it starts is a failed start: its state is shown,
// and the exit status is 1 with its exit code said.
TEST_F(ScToolTest, StartOfAServiceThatStopsAtOnceFails) {
  // Created without quotes around the path, which is accepted too.
  ASSERT_EQ(sc({"create", "TestService", program_.string()}).exit_code, 0);
  ::setenv("MK900_TEST_SERVICE", "fail-start", 1);
  // The variable is set only around this start and unset right after it, so later runs are not
  // affected.
  const ProgramResult run = sc({"start", "TestService"});
  ::unsetenv("MK900_TEST_SERVICE");
  EXPECT_EQ(run.exit_code, 1);
  // The failed start still prints the state it reached, STOPPED, on stdout.
  EXPECT_NE(run.output.find("STATE: 1 STOPPED"), std::string::npos) << run.output;
  EXPECT_NE(run.errors.find("mk900-sc: start TestService: the service stopped as it started, with exit code 1064"),
            std::string::npos)
      << run.errors;
}

}  // namespace
