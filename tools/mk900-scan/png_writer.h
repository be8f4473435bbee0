// A PNG file written row by row with libpng: 1-bit (scanner line art, where
// a set bit is black), 8-bit grey or 24-bit RGB, into an OutputFile: a
// failed or cancelled scan never leaves a partial image under the file's
// name (output_file.h).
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
  rgb24,  // R, G, B per pixel
};

// Bytes of one row of `width` pixels.
size_t row_bytes(PixelFormat format, uint32_t width);

// How the rows are compressed: one of libpng's PNG_FILTER_* masks (one
// filter for every row, or several for libpng to choose from per row) and a
// zlib level, 0-9.
struct PngEncoding {
  int filters;
  int level;
};
// What scans use: the "up" filter at zlib level 1 (bench/README.md has the
// figures that chose it).
extern const PngEncoding kScanEncoding;

class PngWriter {
 public:
  // Starts `path`'s image of width x height pixels at `dpi`. Null on failure,
  // with `error` saying why.
  static std::unique_ptr<PngWriter> create(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                           PixelFormat format, uint32_t dpi, std::string& error,
                                           const PngEncoding& encoding = kScanEncoding);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Appends one row of row_bytes(format, width) bytes; false once libpng or
  // the file failed.
  bool write_row(std::span<const uint8_t> row);
  // After the last row: completes the file and gives it its name.
  bool finish(std::string& error);
  uint32_t rows_written() const { return rows_written_; }
  // Why writing failed: the file's error, else libpng's.
  std::string failure() const;

  struct Png;  // libpng's state, opaque here

 private:
  PngWriter(std::filesystem::path path, std::unique_ptr<OutputFile> output, PixelFormat format, uint32_t width,
            uint32_t height);

  std::filesystem::path path_;
  std::unique_ptr<OutputFile> output_;
  std::unique_ptr<Png> png_;
  PixelFormat format_;
  uint32_t width_;
  uint32_t height_;
  uint32_t rows_written_ = 0;
  bool failed_ = false;
};

}  // namespace scantool
