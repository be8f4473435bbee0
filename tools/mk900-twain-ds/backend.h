// Where the stand-in's pages come from: the "scanner" backend scans them
// with the unit this copy serves, the "pattern" backend generates them
// (pattern.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capabilities.h"
#include "launcher/twain_protocol.h"
#include "settings.h"

namespace twain_ds {

// What the application negotiated for the next page.
struct PageRequest {
  TW_UINT16 pixel_type = TWPT_BW;
  double x_dpi = 200;
  double y_dpi = 200;
  // The layout in inches.
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  // Pixels per line and lines, when the settings fix them (0: from the
  // layout and resolution).
  uint32_t width = 0;
  uint32_t length = 0;
};

struct PageFormat {
  uint32_t width = 0;
  uint32_t length = 0;
  unsigned bits_per_pixel = 1;
  uint32_t stride = 0;  // bytes per line, a multiple of 4
};

class Backend {
 public:
  virtual ~Backend() = default;
  // MSG_OPENDS, which succeeds whatever this answers: TWCC_SUCCESS, or the
  // condition every later capability request fails with.
  virtual TW_UINT16 Open() { return TWCC_SUCCESS; }
  // The resolutions the opened scanner offers; empty: any of the stand-in's
  // range.
  virtual ResolutionLists Resolutions() const { return {}; }
  // MSG_ENABLEDS: TWCC_SUCCESS, or the condition it fails with.
  virtual TW_UINT16 Enable() { return TWCC_SUCCESS; }
  // Starts the next page: its format, or the reply that says why not.
  virtual ReplySpec StartPage(const PageRequest& request, PageFormat& format) = 0;
  // Writes `rows` lines from `first_row` on to `out`, `stride` bytes each;
  // a TWAIN condition code when it cannot.
  virtual TW_UINT16 ReadRows(uint32_t first_row, uint32_t rows, TW_UINT8* out) = 0;
  // Asks a page in progress to end soon; from any thread.
  virtual void Cancel() {}
  // The job ended (nothing pending, reset or disabled).
  virtual void EndJob() {}
  // MSG_CLOSEDS: everything the backend holds is released before it returns.
  virtual void Close() {}
  // Whether a page that failed is still reported ready, DAT_IMAGEINFO then
  // answering its failure (else the source asks to be closed).
  virtual bool SignalsFailedPages() const { return false; }
};

// The backend of that name; null for an unknown name.
std::unique_ptr<Backend> MakeBackend(const std::string& name);
// Pages of the unit this copy of the library serves (scanner_backend.cpp).
std::unique_ptr<Backend> MakeScannerBackend();

// The line geometry of a request: its pixel depth and the lines' size.
PageFormat FormatOf(const PageRequest& request);

}  // namespace twain_ds
