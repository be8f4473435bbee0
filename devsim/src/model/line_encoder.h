// Renders image lines of a page in the window's wire layout: 1-bit line art,
// dither or error diffusion, 8-bit grey from the chosen channel, 24-bit
// colour pixel-interleaved or as line planes. Lines are made on demand, one
// at a time, so a page is never held whole.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "page_source.h"
#include "scan_window.h"

namespace devsim {

class LineEncoder {
 public:
  LineEncoder(const ScanWindow& window, std::shared_ptr<const PageSource> source, bool line_planes);

  const ScanWindow& window() const { return window_; }
  // Writes line j (bytes_per_line bytes) into out. Safe from several threads.
  void line(uint32_t j, BYTE* out);

 private:
  void render_rgb(uint32_t j, BYTE* rgb);
  void grey_samples(const BYTE* rgb, BYTE* grey) const;
  void pack_bits(uint32_t j, const BYTE* grey, BYTE* out) const;

  ScanWindow window_;
  std::shared_ptr<const PageSource> source_;
  bool line_planes_;
  uint32_t pixels_;           // samples per line
  std::vector<uint32_t> xs_;  // platen X of each pixel
  std::mutex mutex_;          // guards the scratch rows
  std::vector<BYTE> rgb_;
  std::vector<BYTE> grey_;
};

}  // namespace devsim
