// Starting a program that outlives its starter: executed as one path, never
// through a shell, in a session of its own, and not the starter's child
// (a double fork), so nothing has to reap it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::detail {

struct SpawnOptions {
  std::vector<std::string> arguments;  // after the program's own path
  std::vector<int> kept_fds;           // inherited by the program (others are close-on-exec)
  int output_fd = -1;                  // its standard output and error, when set
  std::string extra_environment;       // "NAME=value" added to (or replacing) the caller's
  std::string folder;                  // its working folder; the caller's when empty
};

// The program's process id, or -1 when it could not be started (the exec's
// own failure, or that of the change to its folder, shows only as the
// process ending with status 127).
pid_t spawn_detached(const std::string& path, const SpawnOptions& options);

}  // namespace platform::detail
