/*
 * Checks the image the Operation document describes against the options and only then creates the
 * PNG sink, which takes over the output file. For that reason start must come before add or
 * finish.
 */
#include "block_page.h"

#include "scanner_settings.h"

namespace scantool {

bool BlockPage::start(const std::u16string& operation) {
  const ImageDescription image = describe_image(operation);
  if (auto problem = image_problem(options_, image)) {
    error_ = *problem;
    return false;
  }
  page_ = PageSink::create(options_, image, kBlockPageBandBytes, progress_, std::move(output_), error_);
  return page_ != nullptr;
}

bool BlockPage::add(std::span<const uint8_t> rows) {
  // Once set, error_ stays set, so every later add returns false too.
  if (!page_->add(rows)) error_ = page_->failure();
  return error_.empty();
}

ScanResult BlockPage::finish() { return page_ ? page_->finish() : failure("the scanner described no image"); }

}  // namespace scantool
