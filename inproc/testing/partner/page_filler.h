// The stand-in's pages: one flat grey page per sheet, one side, in the
// stream and at the resolution the configured settings select, written
// into the host's ring of raster blocks as the scanner service writes
// them (whole lines per block, the block's values set, boundary 1 while
// blocks fill, 3 at the end of a page with sheets left, 6 after the last).
#pragma once

#include <string>
#include <string_view>

#include "platform/com_interfaces.h"

namespace feeder_partner {

struct PageFormat {
  LONG pixels = 2;        // RGB 0, single channel 2
  LONG pixel_gender = 1;  // black is zero 0, white is zero 1
  LONG bits_per_pixel = 1;
  LONG resolution = 200;
  LONG width = 1700;  // pixels
  LONG lines = 2200;
  LONG bytes_per_line = 213;
  BYTE fill = 0xAA;  // grey: 0x80 per sample, line art every other pixel
};

// The page of the feeder source and stream that `settings` select (the
// first set feeder source, else the first feeder; its set stream, else its
// mono stream); the defaults where the document says nothing.
PageFormat page_format(std::u16string_view settings);

// Where a page stands between Produce calls.
struct PageProgress {
  LONG page = 1;
  LONG lines_done = 0;
};

// Fills free blocks of the ring of `payload` with the next lines of the
// page until the ring is full or the page ends (`page_done`); `last` says
// that no sheet follows this page. Each block filled adds its description
// to `results`: a Result in the low-level driver's per-read metadata
// vocabulary (Address, Format, ImageDimensions, Resolutions,
// EstimateLength).
HRESULT fill_page(IUnknown* payload, const PageFormat& format, PageProgress& progress, bool last, bool& page_done,
                  std::u16string& results);

// A Result reporting the failure `error_code` (7: no documents).
std::u16string failure_result(LONG error_code);

// Sets the payload's metadata document to an Operation document holding
// `results`.
void set_operation(IUnknown* payload, const std::u16string& results);

}  // namespace feeder_partner
