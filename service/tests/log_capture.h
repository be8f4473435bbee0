// The diagnostics sink of the test's process, started for one feature and
// its data feature (all levels; the scanner's unless named) with the
// recording emitter, so that a test reads their log lines as the emitter
// got them.
#pragma once

#include <string>
#include <vector>

#include "platform/module.h"

namespace servicetest {

class LogCapture {
 public:
  // For the scanner's features, or for `feature` and its data feature.
  LogCapture();
  explicit LogCapture(const std::u16string& feature);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The feature's lines since the last Take, as "<level>|<message>" for it
  // and "<level>.Data|<message>" for its data feature.
  std::vector<std::string> Take();
  // Lines of any feature whose process id, thread id or timestamp was
  // malformed.
  size_t malformed_lines() const;

 private:
  platform::Module recorder_;
  std::string source_;
  size_t taken_ = 0;
};

}  // namespace servicetest
