// The framed unit's image path: the window record (function 0x0024) as a
// scan window of the MK900 model's renderer, and the page a SCAN (0x001B)
// starts, read with function 0x1000. A SCAN is accepted in any state and
// drops a page left unread (without a window it starts none). A flatbed page ends by its count; a
// feeder sheet from the tray ends at its own length with status 3 and the
// bytes it really had. A duplex sheet (source 3) comes as one stream, front
// line and rear line alternately.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "image_stream.h"
#include "platform/types.h"
#include "scan_window.h"

namespace devsim {

// The page in progress: the stream and the read position, in bytes.
struct FramedPage {
  std::shared_ptr<ImageStream> stream;
  uint64_t next = 0;
  uint64_t total = 0;      // the window's page (both sides of a duplex sheet)
  uint64_t valid_end = 0;  // what the sheet has, at most total
  bool active = false;
};

// The scan window of a 64-byte window record; nothing for an image mode or
// source the unit does not render. Starts are pixels at the window's
// resolution; bytes per line follow the mode's bits (line art 1 from the
// unfiltered grey, grey 8 through the mode's filter, colour 24
// pixel-interleaved).
std::optional<ScanWindow> framed_scan_window(std::span<const BYTE> record);

// The window record's image source.
uint16_t framed_image_source(std::span<const BYTE> record);

}  // namespace devsim
