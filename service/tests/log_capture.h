// The diagnostics sink of the test's process, started for the scanner's
// features (all levels, data lines included) with the recording emitter,
// so that a test reads the scanner's log lines as the emitter got them.
#pragma once

#include <string>
#include <vector>

#include "platform/module.h"

namespace servicetest {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The scanner's lines since the last Take, as "<level>|<message>" for its
  // feature and "<level>.Data|<message>" for its data feature.
  std::vector<std::string> Take();
  // Lines of any feature whose process id, thread id or timestamp was
  // malformed.
  size_t malformed_lines() const;

 private:
  platform::Module recorder_;
  size_t taken_ = 0;
};

}  // namespace servicetest
