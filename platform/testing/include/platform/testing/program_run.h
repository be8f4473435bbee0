// Runs one of the build's programs (mk900-devsim, mk900-install, ...) to its
// end, or in the background, for tests and benchmarks that drive them as a
// user would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::testing {

struct ProgramResult {
  int exit_code = -1;  // -1 when it did not start or died by a signal
  std::string output;  // what it wrote to stdout
  std::string errors;  // what it wrote to stderr
};

// Where a program runs: its working folder (the test's own when empty) and
// the variables that differ from the test's own: "NAME=value" sets one,
// "NAME" alone leaves it out.
struct ProgramPlace {
  std::filesystem::path folder;
  std::vector<std::string> variables;
};

// Runs a program of the build's bin folder (or the file an absolute path
// names) to its end, capturing stdout and stderr.
ProgramResult run_program(const std::string& name, const std::vector<std::string>& args,
                          const ProgramPlace& place = {});

// A program of the build's bin folder started in the background, its stdout
// read as lines and its stderr kept in a file. When the object goes, a
// program still running is killed (SIGKILL) and reaped, so nothing
// outlives the test.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& name, const std::vector<std::string>& args);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads stdout until a line starts with `prefix`, for at most `bound`;
  // false when the bound passed or the output ended first. Lines read stay
  // in lines().
  bool wait_for_line(const std::string& prefix, std::chrono::milliseconds bound);
  // Waits at most `bound` for the program to end, reading the rest of its
  // output: its exit status (-1 when a signal ended it), or nothing when it
  // still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds bound);
  // Sends `signal_number` while the program runs.
  void signal(int signal_number) const;

  // The complete lines of stdout read so far, without their line ends.
  const std::vector<std::string>& lines() const { return lines_; }
  // What it wrote to stderr so far.
  std::string errors() const;

 private:
  // Reads what stdout holds within `deadline`; false at its end or when the
  // deadline passed.
  bool read_more(std::chrono::steady_clock::time_point deadline);
  void reap(int status);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  std::optional<int> exit_code_;
  std::string partial_;
  size_t scanned_ = 0;  // lines wait_for_line() has looked at
  std::vector<std::string> lines_;
};

// Copies the build's program `name` to `file` (replacing it), with the
// platform library in ../lib beside its folder, where the program's run
// path looks: a program that a test starts from the root's install folders.
void install_program(const std::string& name, const std::filesystem::path& file);

// A copy of one of the build's programs (install_program) in a fresh folder
// under /tmp that every user may enter, for tests that run it as another
// user: the build may sit in a checkout that only its owner can enter, and
// the test never opens that up. The folder goes with the object.
class ReachableProgram {
 public:
  explicit ReachableProgram(const std::string& name);
  ~ReachableProgram();
  ReachableProgram(const ReachableProgram&) = delete;
  ReachableProgram& operator=(const ReachableProgram&) = delete;

  // The copy; empty when it could not be made (the reason in error()).
  const std::filesystem::path& path() const { return file_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::string error_;
};

// The names a shared library exports (nm -D --defined-only); empty when nm
// fails.
std::set<std::string> exported_names(const std::filesystem::path& library);

}  // namespace platform::testing
