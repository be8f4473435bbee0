/*
 * Draws a one-line terminal progress bar that redraws in place with a carriage return. It is
 * active only when enabled and the stream is a terminal, and it redraws only when the whole
 * percentage changes.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace scantool {
namespace {
constexpr int kBarWidth = 40;
}

ProgressBar::ProgressBar(std::FILE* stream, bool enabled, uint64_t total)
    : stream_(stream), active_(enabled && ::isatty(::fileno(stream)) == 1), total_(total) {}

ProgressBar::~ProgressBar() {
  // shown_ stays -1 until the first draw, so the closing newline is written only after something
  // was drawn.
  if (active_ && shown_ >= 0) std::fputc('\n', stream_);
}

void ProgressBar::update(uint64_t done) {
  if (!active_ || total_ == 0) return;
  // done is clamped to total, so 150 of 100 shows 100%, and 45 of 200 gives 4500 / 200 = 22%.
  const int percent = static_cast<int>(std::min<uint64_t>(done, total_) * 100 / total_);
  if (percent == shown_) return;
  shown_ = percent;
  // Of 40 cells, 50% fills 20.
  const int filled = percent * kBarWidth / 100;
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
  std::fprintf(stream_, "\r[%s] %3d%%  %.1f MB", bar.c_str(), percent, static_cast<double>(done) / 1e6);
  std::fflush(stream_);
}

}  // namespace scantool
