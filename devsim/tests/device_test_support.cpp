/*
 * Runs built programs with their standard output captured and keeps an mk900-devsim daemon going
 * for a test, next to the command-exchange helpers. run_program spawns a program from the build's
 * binary directory, reads all it prints and waits for its exit code. RunningEmulator uses it to
 * start the daemon, send ctl commands and ask for a stop, addressing the unit only by its serial.
 * pid searches only the still-image listing, and the destructor falls back to killing that pid
 * when the stop request fails.
 */
#include "device_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "platform/emulator_endpoint.h"
#include "platform/testing/temp_root.h"

// environ is passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace devsim::testing {

bool exchange(platform::StillImageDevice& device, std::vector<BYTE> cdb, size_t data_in, std::vector<BYTE>& data,
              BYTE& status) {
  cdb.resize(10, 0);
  DWORD count = 0;
  if (device.write(cdb, count) != ERROR_SUCCESS || count != 10) return false;
  data.assign(data_in, 0);
  for (size_t done = 0; done < data_in; done += count) {
    if (device.read(std::span<BYTE>(data).subspan(done), count) != ERROR_SUCCESS || count == 0) return false;
  }
  return device.read(std::span<BYTE>(&status, 1), count) == ERROR_SUCCESS && count == 1;
}

bool inquiry_ok(platform::StillImageDevice& device) {
  std::vector<BYTE> data;
  BYTE status = 0xFF;
  if (!exchange(device, {0x12, 0, 0, 0, 160, 0}, 160, data, status)) return false;
  return status == 0 && std::string(data.begin() + 8, data.begin() + 16) == "HALVORN ";
}

ProgramResult run_program(const std::string& name, const std::vector<std::string>& args) {
  // Programs come only from the build's binary directory, not from PATH.
  std::string program = (platform::testing::build_bin_dir() / name).string();
  std::vector<char*> argv{program.data()};
  // argv needs mutable char pointers, so the arguments are copied, and the copies must live until
  // the spawn.
  std::vector<std::string> copies(args);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  ProgramResult result;
  // O_CLOEXEC keeps both pipe ends out of the child except for the write end duplicated onto fd 1;
  // if the pipe cannot be made, the default result is returned.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed first so that the read loop sees end of file once the child
  // closes its stdout.
  if (rc == 0) {
    char buffer[4096];
    // Output is read to end of file before waitpid, so a child that fills the pipe cannot block
    // forever.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, size_t(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gets exit code -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out[0]);
  return result;
}

RunningEmulator::RunningEmulator(std::string serial, std::vector<std::string> extra) : serial_(std::move(serial)) {
  std::vector<std::string> args{"--daemon", "--serial", serial_};
  args.insert(args.end(), extra.begin(), extra.end());
  ProgramResult result = run_program("mk900-devsim", args);
  started_ = result.exit_code == 0;
  std::istringstream(result.output) >> path_;
}

int RunningEmulator::pid() const {
  // Only the still-image listing is searched, so a unit attached in another way gives 0.
  for (const auto& endpoint : platform::emulator::list_endpoints()) {
    if (endpoint.interface_path == path_) return endpoint.pid;
  }
  return 0;
}

RunningEmulator::~RunningEmulator() {
  if (!started_) return;
  // The stop request names the unit by serial; if it succeeds, nothing more is done.
  if (run_program("mk900-devsim", {"stop", "--serial", serial_}).exit_code == 0) return;
  // Not stopped by request (or already gone): make sure nothing is left.
  if (int p = pid()) ::kill(p, SIGKILL);
}

ProgramResult RunningEmulator::ctl(const std::string& command) const {
  // Every control command names the unit by serial.
  std::vector<std::string> args{"ctl", "--serial", serial_};
  std::istringstream words(command);
  for (std::string word; words >> word;) args.push_back(word);
  return run_program("mk900-devsim", args);
}

}  // namespace devsim::testing
