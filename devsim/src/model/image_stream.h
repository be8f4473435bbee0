// The image lines one SCAN delivers, in the window's wire layout: the
// flatbed's page, one sheet, or in a continuous scan sheet after sheet as
// the feeder takes them. A two-sided sheet gives both sides, either
// interlaced in chunks of lines (front chunk first; a short last pair split
// evenly) or the front's lines and then the rear's. A one-sided stream shows
// a sheet's front, or, in the rear pass of a unit that scans the sides in
// passes of their own, its rear turned over: the rear's last line first.
// Lines are numbered through the whole stream and made on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "line_encoder.h"
#include "page_source.h"
#include "scan_window.h"
#include "sheet_tray.h"

namespace devsim {

class ImageStream {
 public:
  // `interlace`: lines per chunk of a two-sided sheet; 0: one side after the other.
  ImageStream(const ScanWindow& window, std::shared_ptr<const PageSource> page, bool line_planes, bool two_sided,
              uint32_t interlace);

  uint32_t bytes_per_line() const { return window_.bytes_per_line; }
  uint32_t sides() const { return two_sided_ ? 2 : 1; }
  // What a one-sided stream shows of a sheet.
  enum class Face { front, rear_turned };
  // Appends `sheet` with `side_lines` lines a side; returns the stream line
  // after its last.
  uint64_t add_sheet(const Sheet& sheet, uint32_t side_lines, Face face = Face::front);
  // Writes stream line j (zeros past the last sheet). Safe from several threads.
  void line(uint64_t j, BYTE* out);

 private:
  struct Part {
    uint64_t first = 0;  // stream line of the sheet's first line
    uint32_t side_lines = 0;
    bool turned = false;  // the lines come last first
    std::shared_ptr<LineEncoder> side[2];
  };

  const ScanWindow window_;
  const std::shared_ptr<const PageSource> page_;
  const bool line_planes_;
  const bool two_sided_;
  const uint32_t interlace_;
  std::mutex mutex_;  // guards parts_
  std::vector<Part> parts_;
};

}  // namespace devsim
