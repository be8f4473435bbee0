#include "held_rows.h"

#include <new>

namespace scantool {

// Grows the buffer one block past the rows kept so far, and turns an allocation failure into an
// empty span.
std::span<uint8_t> HeldRows::free_block() {
  try {
    if (bytes_.size() < used_ + block_) bytes_.resize(used_ + block_);
  } catch (const std::bad_alloc&) {
    return {};
  }
  return {bytes_.data() + used_, block_};
}

}  // namespace scantool
