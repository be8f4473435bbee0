/*
 * Starts a program that outlives its caller by forking twice. The caller builds the argument and
 * environment arrays and opens /dev/null before any fork. The first child forks the program,
 * writes the program's pid into a pipe and exits at once. The program gets a new session, an empty
 * signal mask, /dev/null as input and the chosen output, keeps only `kept_fds` across exec, and
 * runs `path` directly. The caller reaps the first child and returns the pid read from the pipe.
 */
#include "detached_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform::detail {
namespace {

// The caller's environment with `extra` in place of a variable of its name.
std::vector<std::string> environment_with(const std::string& extra) {
  std::vector<std::string> entries;
  // When `extra` has no '=', find gives npos, npos + 1 wraps to 0 and the prefix is empty, so no
  // variable is dropped. For "PATH=/bin" the prefix is "PATH=", so every existing PATH entry is
  // left out and the new one is appended.
  const std::string prefix = extra.substr(0, extra.find('=') + 1);
  for (char** entry = environ; *entry; ++entry) {
    if (prefix.empty() || std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) entries.emplace_back(*entry);
  }
  if (!extra.empty()) entries.push_back(extra);
  return entries;
}

// The pointers refer into `strings`, which must stay alive and unresized until execve. The
// trailing null ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t spawn_detached(const std::string& path, const SpawnOptions& options) {
  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<std::string> args{path};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv = pointers(args);
  std::vector<std::string> environment = environment_with(options.extra_environment);
  std::vector<char*> envp = pointers(environment);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int pipe_fds[2];
  // Both pipe ends are close-on-exec, so the program never holds them. The caller closes its write
  // end, so a first child that dies without writing gives a short read rather than a hang.
  if (null_fd < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    if (null_fd >= 0) ::close(null_fd);
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // If this fork fails, -1 is what gets sent, and the caller's `program > 0` check turns it into
    // a -1 result.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      sigset_t all;
      ::sigemptyset(&all);
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      ::dup2(null_fd, STDIN_FILENO);
      if (options.output_fd >= 0) {
        ::dup2(options.output_fd, STDOUT_FILENO);
        ::dup2(options.output_fd, STDERR_FILENO);
      }
      for (int fd : options.kept_fds) ::fcntl(fd, F_SETFD, 0);
      if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ::close(null_fd);
  pid_t program = -1;
  // Only a full pid counts. A failed first fork (child < 0) skips the read entirely.
  const bool told = child > 0 && ::read(pipe_fds[0], &program, sizeof program) == sizeof program;
  ::close(pipe_fds[0]);
  if (child > 0) {
    // Only the first child is waited for, retrying when a signal interrupts the wait. The program
    // itself is reparented away from the caller.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return told && program > 0 ? program : -1;
}

}  // namespace platform::detail
