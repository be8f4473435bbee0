// A one-line progress bar on a terminal ("[#####.....]  50%  12.3 MB"),
// redrawn in place; silent when the stream is not a terminal.
#pragma once

#include <cstdint>
#include <cstdio>

namespace scantool {

class ProgressBar {
 public:
  // Draws on `stream` when `enabled` and the stream is a terminal.
  ProgressBar(std::FILE* stream, bool enabled, uint64_t total);
  // Ends the line when something was drawn.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool active() const { return active_; }
  // Redraws when the shown percentage changes.
  void update(uint64_t done);

 private:
  std::FILE* stream_;
  bool active_;
  uint64_t total_;
  int shown_ = -1;
};

}  // namespace scantool
