// A PNG file written row by row with libpng: 1-bit (scanner line art, where
// a set bit is black), 8-bit grey or 24-bit RGB. The file is written under a
// temporary name beside the target and renamed onto it by finish(), so a
// failed or cancelled scan never leaves a partial image under that name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace scantool {

enum class PixelFormat {
  bilevel,  // 8 pixels a byte, leftmost in bit 7, 1 = black
  grey8,
  rgb24,  // R, G, B per pixel
};

// Bytes of one row of `width` pixels.
size_t row_bytes(PixelFormat format, uint32_t width);

class PngWriter {
 public:
  // Starts `path`'s image of width x height pixels at `dpi`. Null on failure,
  // with `error` saying why.
  static std::unique_ptr<PngWriter> create(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                           PixelFormat format, uint32_t dpi, std::string& error);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Appends one row of row_bytes(format, width) bytes; false once libpng or
  // the file failed.
  bool write_row(std::span<const uint8_t> row);
  // After the last row: completes the file and gives it its name.
  bool finish(std::string& error);
  uint32_t rows_written() const { return rows_written_; }

  struct Png;  // libpng's state, opaque here

 private:
  PngWriter(std::filesystem::path path, std::filesystem::path temporary, std::FILE* file, PixelFormat format,
            uint32_t width, uint32_t height);

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<Png> png_;
  PixelFormat format_;
  uint32_t width_;
  uint32_t height_;
  uint32_t rows_written_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace scantool
