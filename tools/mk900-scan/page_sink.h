// The page the low-level driver library delivers in whole rows, written
// into options.output as a PNG file while it comes, with the progress bar.
// Shared by the scans through the library and through the scanner service.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "page_encoder.h"
#include "page_scan.h"
#include "png_writer.h"
#include "progress_bar.h"
#include "scan_options.h"
#include "scanner_settings.h"

namespace scantool {

class PageSink {
 public:
  // The image `image` describes (its pixels a line, lines, bytes a line
  // and resolution) in the mode of `options`, encoded in bands of about
  // `band_bytes`, into `output`, opened for options.output beforehand; null
  // with `error` when the file cannot be made.
  static std::unique_ptr<PageSink> create(const ScanOptions& options, const ImageDescription& image, size_t band_bytes,
                                          std::FILE* progress, std::unique_ptr<OutputFile> output, std::string& error);
  ~PageSink();
  PageSink(const PageSink&) = delete;
  PageSink& operator=(const PageSink&) = delete;

  // The band to fill next; empty once encoding failed (see failure()).
  std::span<uint8_t> band();
  // Takes the first `bytes` of band(): a row cut short and rows past the
  // page's height are dropped.
  void commit(size_t bytes);
  // Copies `rows` (whole rows) in through as many bands as they need; false
  // once encoding failed.
  bool add(std::span<const uint8_t> rows);
  // Ends the page: a failure when rows are missing or writing failed, else
  // the scanned result with the image's size.
  ScanResult finish();
  std::string failure() { return encoder_.failure(); }

 private:
  PageSink(std::unique_ptr<PngWriter> png, size_t bytes_per_line, size_t band_bytes, const ScanOptions& options,
           std::FILE* progress);

  std::unique_ptr<PngWriter> png_;
  const size_t line_;
  const uint64_t page_bytes_;
  uint64_t received_ = 0;
  PageEncoder encoder_;
  ProgressBar bar_;
};

}  // namespace scantool
