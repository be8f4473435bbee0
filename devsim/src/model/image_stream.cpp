/*
 * Maps a global line number of a multi-sheet image to the sheet side and line that encodes it.
 * add_sheet appends one part per sheet, with one LineEncoder per side and a first line right after
 * the previous part's lines. line() finds the part by binary search and picks the side and line
 * for single-sided, back-to-back or interlaced layouts. The parts list is guarded by mutex_, while
 * encoding runs outside it on the shared encoder.
 */
#include "image_stream.h"

#include <algorithm>
#include <cstring>

namespace devsim {

ImageStream::ImageStream(const ScanWindow& window, std::shared_ptr<const PageSource> page, bool line_planes,
                         bool two_sided, uint32_t interlace)
    : window_(window),
      page_(std::move(page)),
      line_planes_(line_planes),
      two_sided_(two_sided),
      interlace_(interlace) {}

// Returns the first line after this sheet. For a two-sided stream, a first sheet of 100 side lines
// returns 200.
uint64_t ImageStream::add_sheet(const Sheet& sheet, uint32_t side_lines, Face face) {
  Part part;
  part.side_lines = side_lines;
  part.turned = face == Face::rear_turned;
  for (uint32_t s = 0; s < sides(); ++s) {
    // The rear encoder is used for side 1, and for every side of a turned sheet.
    const bool rear = s == 1 || part.turned;
    part.side[s] = std::make_shared<LineEncoder>(window_, make_sheet_side(page_, sheet.number, rear), line_planes_);
  }
  std::lock_guard lock(mutex_);
  part.first = parts_.empty() ? 0 : parts_.back().first + uint64_t{sides()} * parts_.back().side_lines;
  parts_.push_back(std::move(part));
  return parts_.back().first + uint64_t{sides()} * side_lines;
}

void ImageStream::line(uint64_t j, BYTE* out) {
  std::shared_ptr<LineEncoder> encoder;
  uint32_t side_line = 0;
  {
    std::lock_guard lock(mutex_);
    // upper_bound finds the first part starting after j, so the part before it holds j.
    auto after = std::upper_bound(parts_.begin(), parts_.end(), j,
                                  [](uint64_t line, const Part& part) { return line < part.first; });
    if (after != parts_.begin()) {
      const Part& part = *std::prev(after);
      const uint64_t t = j - part.first;
      const uint32_t n = part.side_lines;
      if (t < uint64_t{sides()} * n) {
        uint32_t side = 0;
        side_line = static_cast<uint32_t>(t);
        if (two_sided_ && interlace_ == 0) {
          side = t >= n ? 1 : 0;
          side_line = static_cast<uint32_t>(t % n);
        } else if (two_sided_) {
          // Pairs of chunks; the last pair holds what is left of each side.
          const uint64_t pair = t / (2 * uint64_t{interlace_});
          const uint64_t first = pair * interlace_;
          const uint64_t chunk = std::min<uint64_t>(interlace_, n - first);
          const uint64_t within = t - 2 * first;
          side = within >= chunk ? 1 : 0;
          side_line = static_cast<uint32_t>(first + within % chunk);
        }
        // A turned sheet reads its side lines in reverse order.
        if (part.turned) side_line = n - 1 - side_line;
        encoder = part.side[side];
      }
    }
  }
  // Lines before the first part or past a part's lines come out as zeros.
  if (encoder == nullptr) {
    std::memset(out, 0, window_.bytes_per_line);
    return;
  }
  encoder->line(side_line, out);
}

}  // namespace devsim
