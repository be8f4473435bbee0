/*
 * Renders one image line at a time from a page source into the scan window's wire layout, under a
 * mutex so several threads can ask for lines. The constructor fixes, once, the sample count and
 * the platen X of each pixel. Each line() call first has render_rgb fetch one RGB row into
 * scratch, then copies it out, splits it into planes, reduces it to grey, or goes on through
 * pack_bits to 1-bit output.
 */
#include "line_encoder.h"

#include <cstring>

namespace devsim {
namespace {

// Ordered-dither thresholds (8 x 8), row by row.
constexpr BYTE kDither[8][8] = {
    {127, 201, 174, 147, 120, 46, 73, 100}, {103, 83, 56, 110, 137, 157, 184, 130},
    {53, 19, 26, 90, 194, 228, 221, 151},   {76, 39, 32, 63, 164, 208, 215, 178},
    {117, 46, 70, 97, 124, 201, 171, 144},  {140, 161, 188, 134, 107, 86, 59, 113},
    {194, 228, 221, 154, 53, 19, 26, 93},   {167, 208, 215, 181, 80, 39, 32, 66},
};

constexpr uint16_t kErrorDiffusionIndex = 2;

}  // namespace

LineEncoder::LineEncoder(const ScanWindow& window, std::shared_ptr<const PageSource> source, bool line_planes)
    : window_(window), source_(std::move(source)), line_planes_(line_planes) {
  const uint32_t b = window_.bytes_per_line;
  // Samples per line: 8 per byte for 1-bit, a whole RGB pixel per 3 bytes rounded up for colour
  // (10 bytes give 4 pixels), one per byte for grey.
  pixels_ = window_.one_bit() ? b * 8 : window_.colour() ? (b + 2) / 3 : b;
  xs_.resize(pixels_);
  const uint64_t x0 = window_.x_start / 2;
  // Pixel i sits at half of x_start plus i * 600 / x_res; at 300 dpi that is every second column
  // from x0.
  for (uint32_t i = 0; i < pixels_; ++i) xs_[i] = static_cast<uint32_t>(x0 + uint64_t{i} * 600 / window_.x_res);
  rgb_.resize(size_t{pixels_} * 3);
  // Only 1-bit output needs a grey row before packing; 8-bit grey is written straight into the
  // caller's line.
  if (window_.one_bit()) grey_.resize(pixels_);
}

void LineEncoder::render_rgb(uint32_t j, BYTE* rgb) {
  // Line j maps to a source row the same way X does, from half of y_start at a 600-per-inch step.
  const uint64_t y = window_.y_start / 2 + uint64_t{j} * 600 / window_.y_res;
  source_->row(static_cast<uint32_t>(y), xs_, rgb);
}

void LineEncoder::grey_samples(const BYTE* rgb, BYTE* grey) const {
  auto pick = [&](auto sample) {
    for (uint32_t i = 0; i < pixels_; ++i, rgb += 3) grey[i] = sample(rgb);
  };
  // Code 0x08 takes the first sample, 0x18 the third, 0x30 and 0x38 the mean of all three, and any
  // other code the second.
  switch (window_.grey_channel()) {
    case 0x08: pick([](const BYTE* p) { return p[0]; }); break;
    case 0x18: pick([](const BYTE* p) { return p[2]; }); break;
    case 0x30:
    case 0x38: pick([](const BYTE* p) { return static_cast<BYTE>((p[0] + p[1] + p[2]) / 3); }); break;
    default: pick([](const BYTE* p) { return p[1]; }); break;  // 0x10 green, and the fallback
  }
}

void LineEncoder::pack_bits(uint32_t j, const BYTE* grey, BYTE* out) const {
  const uint32_t bytes = window_.bytes_per_line;
  const BYTE flip = window_.invert() ? 0xFF : 0x00;
  // Error diffusion carries the error only along the line and restarts at zero on each line. Grey
  // 200 is white and leaves -55; a following 100 gives 45, so it is black and carries 45.
  if (window_.image_comp == 1 && window_.halftone_index == kErrorDiffusionIndex) {
    int error = 0;
    for (uint32_t n = 0; n < bytes; ++n) {
      BYTE bits = 0;
      for (int k = 0; k < 8; ++k) {
        int v = grey[n * 8 + k] + error;
        bool black = v < 128;
        error = v - (black ? 0 : 255);
        // Bits fill from the most significant end, so pixel n*8 lands in bit 7, and 1 marks black
        // before any inversion.
        bits = static_cast<BYTE>(bits << 1 | (black ? 1 : 0));
      }
      out[n] = bits ^ flip;
    }
    return;
  }
  if (window_.image_comp == 1) {
    // The dither row follows the line number, so the 8 x 8 pattern repeats every 8 lines.
    const BYTE* row = kDither[j % 8];
    for (uint32_t n = 0; n < bytes; ++n) {
      BYTE bits = 0;
      // i % 8 == k because every byte starts at a multiple of 8 pixels.
      for (int k = 0; k < 8; ++k) bits = static_cast<BYTE>(bits << 1 | (grey[n * 8 + k] < row[k] ? 1 : 0));
      out[n] = bits ^ flip;
    }
    return;
  }
  const BYTE threshold = window_.threshold;
  for (uint32_t n = 0; n < bytes; ++n) {
    BYTE bits = 0;
    for (int k = 0; k < 8; ++k) bits = static_cast<BYTE>(bits << 1 | (grey[n * 8 + k] < threshold ? 1 : 0));
    out[n] = bits ^ flip;
  }
}

void LineEncoder::line(uint32_t j, BYTE* out) {
  // The lock covers the shared scratch rows for the whole call, so concurrent lines are made one
  // after another.
  std::lock_guard lock(mutex_);
  const uint32_t b = window_.bytes_per_line;
  // Only when the byte count is an exact multiple of 3 can the source write straight into the
  // caller's buffer.
  if (window_.colour() && !line_planes_ && pixels_ * 3 == b) {
    render_rgb(j, out);  // the wire layout is the source layout
    return;
  }
  render_rgb(j, rgb_.data());
  if (window_.colour()) {
    if (!line_planes_) {
      std::memcpy(out, rgb_.data(), b);
      return;
    }
    const uint32_t plane = b / 3;
    for (uint32_t c = 0; c < 3; ++c) {
      BYTE* dst = out + size_t{c} * plane;
      const BYTE* src = rgb_.data() + c;
      for (uint32_t i = 0; i < plane; ++i) dst[i] = src[size_t{i} * 3];
    }
    // Bytes past the three whole planes are filled with 255; with 10 bytes a line each plane has 3
    // and the last byte is 255.
    std::memset(out + size_t{plane} * 3, 255, b - plane * 3);
    return;
  }
  if (window_.one_bit()) {
    grey_samples(rgb_.data(), grey_.data());
    pack_bits(j, grey_.data(), out);
    return;
  }
  grey_samples(rgb_.data(), out);
}

}  // namespace devsim
