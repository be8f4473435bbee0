#include "platform/testing/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/temp_root.h"

extern char** environ;

namespace platform::testing {

ProgramResult run_program(const std::string& name, const std::vector<std::string>& args) {
  std::string program = (platform::testing::build_bin_dir() / name).string();
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies(args);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  ProgramResult result;
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // stderr goes to a file, so that neither pipe can fill while the other is read.
  const int err = ::memfd_create("stderr", MFD_CLOEXEC);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc == 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, size_t(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    off_t offset = 0;
    for (ssize_t n; err >= 0 && (n = ::pread(err, buffer, sizeof buffer, offset)) > 0; offset += n) {
      result.errors.append(buffer, size_t(n));
    }
  }
  if (err >= 0) ::close(err);
  ::close(out[0]);
  return result;
}

void install_program(const std::string& name, const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  const fs::path lib = file.parent_path().parent_path() / "lib";
  fs::create_directories(file.parent_path());
  fs::create_directories(lib);
  fs::copy_file(build_bin_dir() / name, file, fs::copy_options::overwrite_existing);
  fs::copy_file(build_lib_dir() / "libmk900platform.so", lib / "libmk900platform.so",
                fs::copy_options::overwrite_existing);
}

std::set<std::string> exported_names(const std::filesystem::path& library) {
  const ProgramResult nm = run_program("/usr/bin/nm", {"-D", "--defined-only", library.string()});
  std::set<std::string> names;
  if (nm.exit_code != 0) return names;
  for (size_t start = 0, end; start < nm.output.size(); start = end + 1) {
    end = nm.output.find('\n', start);
    if (end == std::string::npos) end = nm.output.size();
    const std::string line = nm.output.substr(start, end - start);
    if (!line.empty()) names.insert(line.substr(line.rfind(' ') + 1));
  }
  return names;
}

}  // namespace platform::testing
