// Every program of the build's bin folder (the tools, capi-page-reader and
// the benchmarks) answers --help on stdout with exit 0 and touches nothing:
// no system root made in the user's state folder, no file in the working
// folder.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"

extern char** environ;

namespace program_help_test {
namespace {

namespace fs = std::filesystem;

// Runs `program --help` in `home`, which is also its working folder, its
// HOME and its XDG_STATE_HOME, without MK900_ROOT: the places a program
// that scans or installs would make its default root or write its files.
platform::testing::ProgramResult help_in(const fs::path& program, const fs::path& home) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry(*variable);
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "MK900_ROOT" && name != "HOME" && name != "XDG_STATE_HOME") variables.push_back(entry);
  }
  variables.push_back("HOME=" + home.string());
  variables.push_back("XDG_STATE_HOME=" + home.string());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string file = program.string(), option = "--help";
  char* argv[] = {file.data(), option.data(), nullptr};

  platform::testing::ProgramResult result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  // stderr goes to a file, so that neither pipe can fill while the other is read.
  const int err = ::memfd_create("stderr", MFD_CLOEXEC);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(home.c_str()) != 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::execve(file.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[4096];
  for (ssize_t n; child > 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    result.output.append(buffer, size_t(n));
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  for (ssize_t n, offset = 0; (n = ::pread(err, buffer, sizeof buffer, offset)) > 0; offset += n) {
    result.errors.append(buffer, size_t(n));
  }
  ::close(out[0]);
  ::close(err);
  return result;
}

TEST(ProgramHelp, EveryProgramOfBinAnswersHelpAndTouchesNothing) {
  std::vector<fs::path> programs;
  for (const fs::directory_entry& entry : fs::directory_iterator(platform::testing::build_bin_dir())) {
    programs.push_back(entry.path());
  }
  ASSERT_FALSE(programs.empty()) << "no program in " << platform::testing::build_bin_dir();
  for (const fs::path& program : programs) {
    SCOPED_TRACE(program.filename().string());
    platform::testing::TempRoot home;  // an empty folder; MK900_ROOT is left out of the child's variables
    const platform::testing::ProgramResult help = help_in(program, home.path());
    EXPECT_EQ(help.exit_code, 0) << help.errors;
    EXPECT_NE(help.output, "") << "no usage on stdout";
    std::vector<std::string> made;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home.path())) {
      made.push_back(entry.path().string());
    }
    EXPECT_EQ(made, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace program_help_test
