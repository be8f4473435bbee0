// The diagnostics sink of the test's process, started for one class's
// features (all levels, data lines included; by default the service's
// scanner under the application "MK900HAL") with the recording emitter, so
// that a test reads the class's log lines as the emitter got them.
#pragma once

#include <string>
#include <vector>

#include "platform/module.h"

namespace servicetest {

class LogCapture {
 public:
  LogCapture();
  LogCapture(std::u16string application, std::u16string feature);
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
  std::string source_;  // "<application>.<feature>"
  platform::Module recorder_;
  size_t taken_ = 0;
};

}  // namespace servicetest
