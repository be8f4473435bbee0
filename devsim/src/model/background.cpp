/*
 * Makes background bytes for a read, taking each byte's line and column from its offset since the
 * cursor was reset, so reads of any size continue the same lines.
 */
#include "background.h"

#include "devsim/mk900_background.h"

namespace devsim {

void fill_background(std::vector<uint8_t>& out, uint32_t length, uint32_t bytes_per_line, BackgroundCursor& cursor) {
  // With no line width, the read's length is one line; 1 only keeps an empty read from dividing by
  // zero.
  const uint64_t line_bytes = bytes_per_line != 0 ? bytes_per_line : (length != 0 ? length : 1);
  out.resize(length);
  for (uint32_t i = 0; i < length; ++i) {
    const uint64_t position = cursor.next + i;
    out[i] =
        background_byte(static_cast<uint32_t>(position / line_bytes), static_cast<uint32_t>(position % line_bytes));
  }
  cursor.next += length;
}

}  // namespace devsim
