// A PNG file's chunks: the header (IHDR with the size and pixel format, pHYs
// with the resolution) when created, then the image's zlib stream in pieces
// (one IDAT chunk each), then IEND, into an OutputFile: a failed or cancelled
// scan never leaves a partial image under the file's name (output_file.h).
// Making the zlib stream of filtered rows is the page encoder's work
// (page_encoder.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "output_file.h"

namespace scantool {

enum class PixelFormat {
  bilevel,  // 8 pixels a byte, leftmost in bit 7, 1 = black
  grey8,
  rgb24,   // R, G, B per pixel
  rgba32,  // R, G, B, alpha (0 transparent) per pixel
};

// Bytes of one row of `width` pixels.
size_t row_bytes(PixelFormat format, uint32_t width);

class PngWriter {
 public:
  // Starts `path`'s image of width x height pixels at `dpi` and writes its
  // header. Null on failure, with `error` saying why.
  static std::unique_ptr<PngWriter> create(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                           PixelFormat format, uint32_t dpi, std::string& error);
  // The same into `output`, opened for `path` beforehand.
  static std::unique_ptr<PngWriter> create(std::unique_ptr<OutputFile> output, const std::filesystem::path& path,
                                           uint32_t width, uint32_t height, PixelFormat format, uint32_t dpi,
                                           std::string& error);
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  PixelFormat format() const { return format_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // Appends the next piece of the image's zlib stream; false once the file
  // failed.
  bool write_image_data(std::span<const uint8_t> data);
  // After the stream's last piece: ends the file and gives it its name.
  bool finish(std::string& error);
  // Fails the image for `reason` (when the encoder cannot go on); the file
  // is not finished then.
  void fail(const std::string& reason);
  // "cannot write <file>: <reason>": the file's failure (with the system's
  // reason), else the one fail() gave.
  std::string failure() const;

 private:
  PngWriter(std::filesystem::path path, std::unique_ptr<OutputFile> output, PixelFormat format, uint32_t width,
            uint32_t height);
  bool write_chunk(const char (&type)[5], std::span<const uint8_t> data);

  std::filesystem::path path_;
  std::unique_ptr<OutputFile> output_;
  std::string failed_for_;
  PixelFormat format_;
  uint32_t width_;
  uint32_t height_;
};

}  // namespace scantool
