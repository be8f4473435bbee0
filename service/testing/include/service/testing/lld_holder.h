// A second process that holds the scanner through the library, as another
// application would: lld_client opens, locks and sleeps until killed. Its
// lock waits a while, since a running service's own button poll takes the
// scanner for a moment every second.
#pragma once

#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/testing/temp_root.h"

namespace servicetest {

class Holder {
 public:
  explicit Holder(const std::string& path) {
    const std::string command =
        platform::testing::build_program("lld_client").string() + " '" + path + "' open lock=5000 sleep";
    pipe_ = popen(command.c_str(), "r");
    std::sscanf(Line().c_str(), "pid %d", &pid_);
    opened_ = Line() == "open 0";
    locked_ = Line() == "lock=5000 0";
  }
  ~Holder() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    if (pipe_) pclose(pipe_);
  }
  bool holds() const { return opened_ && locked_; }

 private:
  std::string Line() {
    char text[256];
    if (!pipe_ || !std::fgets(text, sizeof text, pipe_)) return {};
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  FILE* pipe_ = nullptr;
  int pid_ = 0;
  bool opened_ = false;
  bool locked_ = false;
};

}  // namespace servicetest
