/*
 * Runs built programs as child processes through posix_spawn. run_program waits for one to finish
 * and returns its standard output, standard error and exit code; BackgroundProgram keeps one
 * running, reads its output into lines without blocking, and reaps it on request or kills it on
 * destruction. In both, standard output goes through a pipe and standard error into an anonymous
 * memory file that is read back by offset. install_program and ReachableProgram copy a program and
 * the shared platform library into a bin and lib folder pair, the latter in a fresh /tmp folder
 * whose modes let other users read and run them.
 */
#include "platform/testing/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/testing/temp_root.h"

extern char** environ;

namespace platform::testing {

namespace {

// The test's variables with those of `changes` ("NAME=value" or "NAME")
// left out, then those of `changes` that set a value.
std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
  // The name is everything before the first '='; an entry without '=' is all name, so a bare
  // "NAME" in changes only removes that variable.
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    const bool changed =
        std::ranges::any_of(changes, [&](const std::string& change) { return name_of(change) == name_of(entry); });
    if (!changed) variables.emplace_back(entry);
  }
  // Only changes with a value are added, after the kept variables: changes {"HOME=/x", "LANG"}
  // drop HOME and LANG from the test's environment and then add HOME=/x.
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) variables.push_back(change);
  }
  return variables;
}

}  // namespace

ProgramResult run_program(const std::string& name, const std::vector<std::string>& args, const ProgramPlace& place) {
  std::string program = platform::testing::build_program(name).string();
  // argv points into program and into copies (args is const and cannot lend writable pointers), so
  // both must live until posix_spawn has returned; the same holds for variables and envp.
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies(args);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = changed_environment(place.variables);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  int out[2];
  ProgramResult result;
  // If the pipe cannot be made, nothing is started and the default result is returned.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // stderr goes to a file, so that neither pipe can fill while the other is read.
  const int err = ::memfd_create("stderr", MFD_CLOEXEC);
  // If the memory file cannot be made, the child keeps the test's own standard error.
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  // The folder change happens only in the child.
  if (!place.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, place.folder.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed before this point, so the read loop ends once the child and
  // any process holding its copy of the pipe have closed it.
  if (rc == 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, size_t(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    off_t offset = 0;
    // The child's writes left the shared file offset at the end, so the text is read with pread
    // from offset 0 instead of read.
    for (ssize_t n; err >= 0 && (n = ::pread(err, buffer, sizeof buffer, offset)) > 0; offset += n) {
      result.errors.append(buffer, size_t(n));
    }
  }
  if (err >= 0) ::close(err);
  ::close(out[0]);
  return result;
}

// Starts the program with the test's environment and folder unchanged. If the pipe cannot be made
// it returns before spawning anything; if the spawn fails, pid_ is -1 and no pidfd is opened.
BackgroundProgram::BackgroundProgram(const std::string& name, const std::vector<std::string>& args) {
  std::string program = build_program(name).string();
  std::vector<std::string> copies(args);
  std::vector<char*> argv{program.data()};
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  err_ = ::memfd_create("stderr", MFD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (err_ >= 0) posix_spawn_file_actions_adddup2(&actions, err_, 2);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The read end is made non-blocking so that read_more can wait with poll against a deadline
  // instead of blocking in read.
  out_ = out[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  // The pidfd lets wait_for_exit poll for the child's exit together with its output.
  if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

// A child that wait_for_exit did not reap is killed and waited for, so no process is left behind.
BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {pidfd_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Returns true after reading one chunk, moving each complete line into lines_ and keeping an
// unfinished last line in partial_; returns false at end of output or on a read error (closing the
// pipe), or when the deadline passes with nothing to read. Each poll waits at most one second.
bool BackgroundProgram::read_more(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  for (;;) {
    if (out_ < 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n > 0) {
      partial_.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
      }
      return true;
    }
    if (n == 0 || errno != EAGAIN) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd wanted{out_, POLLIN, 0};
    ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
}

// scanned_ remembers how far lines_ was checked, so a line is matched at most once: with lines
// "ready" and "x", wait_for_line("re") returns true and leaves scanned_ at 1, and a second wait
// for "re" needs a new line.
bool BackgroundProgram::wait_for_line(const std::string& prefix, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (; scanned_ < lines_.size(); ++scanned_) {
      if (lines_[scanned_].rfind(prefix, 0) == 0) {
        ++scanned_;
        return true;
      }
    }
    if (!read_more(deadline)) return false;
  }
}

// Marks the child reaped so that signal and the destructor leave its pid alone.
void BackgroundProgram::reap(int status) {
  reaped_ = true;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // What it wrote last is in the pipe already; a child it left behind may
  // hold the pipe open, so this reads only what is there.
  while (read_more(std::chrono::steady_clock::now())) {
  }
}

// Returns the exit code once the child is reaped, exit_code_ as it stands if it was never started
// or is already reaped, and nullopt when the bound runs out first.
std::optional<int> BackgroundProgram::wait_for_exit(std::chrono::milliseconds bound) {
  using namespace std::chrono;
  if (pid_ <= 0 || reaped_) return exit_code_;
  const auto deadline = steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reap(status);
      return exit_code_;
    }
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    // Its output is read meanwhile, so that a full pipe never stops it.
    pollfd wanted[2] = {{pidfd_, POLLIN, 0}, {out_, POLLIN, 0}};
    ::poll(wanted, out_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1000)));
    // The pipe is read only when poll reported it, and read_more is given the current time as its
    // deadline so it never waits.
    if (out_ >= 0 && wanted[1].revents != 0) read_more(steady_clock::now());
  }
}

// A reaped child's pid may belong to another process by now, so only a live, unreaped child is
// signalled.
void BackgroundProgram::signal(int signal_number) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal_number);
}

// Reads from offset 0 each time, so each call returns everything written to standard error so far.
std::string BackgroundProgram::errors() const {
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  for (ssize_t n; err_ >= 0 && (n = ::pread(err_, buffer, sizeof buffer, offset)) > 0; offset += n) {
    text.append(buffer, size_t(n));
  }
  return text;
}

// The lib folder is a sibling of the file's folder: file /tmp/x/bin/prog gets
// /tmp/x/lib/libmk900platform.so. Existing files are overwritten, and filesystem errors come out
// as exceptions.
void install_program(const std::string& name, const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  const fs::path lib = file.parent_path().parent_path() / "lib";
  fs::create_directories(file.parent_path());
  fs::create_directories(lib);
  fs::copy_file(build_program(name), file, fs::copy_options::overwrite_existing);
  fs::copy_file(build_lib_dir() / "libmk900platform.so", lib / "libmk900platform.so",
                fs::copy_options::overwrite_existing);
}

// On failure error_ holds the reason and file_ stays empty; once the folder exists, the destructor
// removes it whether or not the install succeeded.
ReachableProgram::ReachableProgram(const std::string& name) {
  namespace fs = std::filesystem;
  std::string pattern = "/tmp/mk900-program-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = std::string("cannot make a folder in /tmp: ") + std::strerror(errno);
    return;
  }
  folder_ = pattern;
  const fs::path file = folder_ / "bin" / name;
  try {
    install_program(name, file);
    // Modes of their own: the build's files may be their owner's alone.
    constexpr auto kEveryone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    // Each folder and file gets mode 0755 explicitly.
    for (const fs::path& entry :
         {folder_, folder_ / "bin", folder_ / "lib", file, folder_ / "lib" / "libmk900platform.so"}) {
      fs::permissions(entry, kEveryone);
    }
    file_ = file;
  } catch (const fs::filesystem_error& failure) {
    error_ = failure.what();
  }
}

ReachableProgram::~ReachableProgram() {
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::set<std::string> exported_names(const std::filesystem::path& library) {
  // build_program is given an absolute path here, which std::filesystem's / operator returns
  // unchanged whichever folder it is joined to.
  const ProgramResult nm = run_program("/usr/bin/nm", {"-D", "--defined-only", library.string()});
  std::set<std::string> names;
  if (nm.exit_code != 0) return names;
  for (size_t start = 0, end; start < nm.output.size(); start = end + 1) {
    end = nm.output.find('\n', start);
    if (end == std::string::npos) end = nm.output.size();
    const std::string line = nm.output.substr(start, end - start);
    // The name is the last space-separated field: "0000000000001234 T DllGetClassObject" gives
    // DllGetClassObject. A line with no space is kept whole, because npos + 1 wraps to 0.
    if (!line.empty()) names.insert(line.substr(line.rfind(' ') + 1));
  }
  return names;
}

}  // namespace platform::testing
