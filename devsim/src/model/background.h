// READ 0x9B: the background lines of a unit whose profile has the background
// ability, made with background_byte from the window's bytes per line.
#pragma once

#include <cstdint>
#include <vector>

namespace devsim {

struct BackgroundCursor {
  uint64_t next = 0;  // background bytes delivered since the last SET WINDOW
};

// Fills `out` with `length` background bytes for lines of `bytes_per_line`
// (one line when 0) and moves the cursor past them.
void fill_background(std::vector<uint8_t>& out, uint32_t length, uint32_t bytes_per_line, BackgroundCursor& cursor);

}  // namespace devsim
