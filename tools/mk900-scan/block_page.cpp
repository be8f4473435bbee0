#include "block_page.h"

#include "result_text.h"

namespace scantool {

bool BlockPage::start(const std::u16string& operation) {
  page_ = PageSink::create(options_, element_number(operation, u"Width"), element_number(operation, u"EstimateLength"),
                           element_number(operation, u"BytesPerLine"), band_bytes_, progress_, error_);
  return page_ != nullptr;
}

bool BlockPage::add(std::span<const uint8_t> rows) {
  if (!page_->add(rows)) error_ = page_->failure();
  return error_.empty();
}

ScanResult BlockPage::finish() { return page_ ? page_->finish() : failure("the scanner described no image"); }

}  // namespace scantool
