// The page the scanner service delivers in raster blocks, written as a PNG
// file (page_sink.h): the image's size and resolution come from the first
// Result of the Operation document that comes with the first block, once
// they are found to be those asked for (scanner_settings.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "page_sink.h"

namespace scantool {

// The encoder's bands, whatever the size of the blocks: about 256 KiB of
// whole rows, as the driver road reads them, so that the roads through the
// service write the driver road's file. Each band in flight is memory a
// one-page process touches afresh; a larger band costs more of it and
// encodes no faster.
inline constexpr size_t kBlockPageBandBytes = 256 * 1024;

class BlockPage {
 public:
  // The page goes into `output`, opened for options.output.
  BlockPage(const ScanOptions& options, std::unique_ptr<OutputFile> output, std::FILE* progress)
      : options_(options), output_(std::move(output)), progress_(progress) {}

  // Makes the image as `operation` describes it, before the first block;
  // false when it cannot or it is not the image asked for (error()).
  bool start(const std::u16string& operation);
  bool started() const { return page_ != nullptr; }
  // Adds a block's whole rows; false once writing failed (error()).
  bool add(std::span<const uint8_t> rows);
  const std::string& error() const { return error_; }
  // Ends the page (PageSink::finish); a failure when no block came.
  ScanResult finish();

 private:
  const ScanOptions& options_;
  std::unique_ptr<OutputFile> output_;  // until the page starts
  std::FILE* const progress_;
  std::unique_ptr<PageSink> page_;
  std::string error_;
};

}  // namespace scantool
