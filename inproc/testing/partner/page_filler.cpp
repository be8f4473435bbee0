/*
 * Derives the geometry of a flat page from a settings document and writes that page into the
 * host's ring of raster blocks, one block of lines at a time. Each block is described twice:
 * through the block's setters and as a Result element appended to a metadata string. fill_page is
 * called repeatedly with the same PageProgress, which carries the line offset between calls until
 * page_done. set_operation then wraps the collected Results into the payload's metadata.
 * failure_result builds the Result for a failed delivery.
 */
#include "page_filler.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/xml_store.h"
#include "mk900/raster_transfer.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/wide_string.h"

namespace feeder_partner {

namespace {

// Boundary codes set on each block: 1 while the page continues, 3 at the end of a page with
// another to follow, 6 at the end of the last one.
constexpr LONG kMoreData = 1;
constexpr LONG kEndOfPage = 3;
constexpr LONG kEndOfJob = 6;
// The error code that failure_result describes as no documents; every other code gets the generic
// feeder text.
constexpr LONG kNoDocuments = 7;

// GetValueInt defaults to 0 here, so a missing, zero or negative value takes the fallback; for
// example, a missing Frame/Width gives 8500.
LONG value_or(MSXML6StoreSTL& store, const char16_t* path, LONG fallback) {
  const LONG value = store.GetValueInt(path, 0);
  return value > 0 ? value : fallback;
}

std::u16string number(LONG value) { return platform::to_utf16(std::to_string(value)); }

// The text is inserted without escaping; callers pass only numbers and fixed words.
std::u16string element(const char16_t* name, const std::u16string& text) {
  return u"<" + std::u16string(name) + u">" + text + u"</" + name + u">";
}

// The description of `lines` lines from the page's current line, as the
// low-level driver describes each read.
std::u16string image_result(const PageFormat& format, const PageProgress& progress, LONG lines) {
  // Only pixels 0 is described as RGB; every other value is single channel.
  const bool colour = format.pixels == 0;
  return u"<Result><Address>" + element(u"Page", number(progress.page)) + element(u"Image", u"1") +
         element(u"Side", u"Front") + element(u"LineOffset", number(progress.lines_done)) +
         element(u"NumberOfLines", number(lines)) + element(u"DocumentSource", u"ADF") +
         element(u"LinesPerSide", u"0") + element(u"SideOrder", u"0") + element(u"ImageFromTheStream", u"1") +
         u"</Address><Format>" + element(u"Pixels", colour ? u"RGB" : u"SingleChannel") +
         element(u"Interleave", u"Pixel") + element(u"Alignment", u"1") + element(u"Compression", u"None") +
         element(u"LineOrder", u"TopDown") + element(u"PixelOrder", u"LeftRight") +
         element(u"PixelGender", format.pixel_gender == 0 ? u"BlackIsZero" : u"WhiteIsZero") +
         element(u"BitOrder", u"MSBFirst") + element(u"BytesPerLine", number(format.bytes_per_line)) +
         element(u"BitsPerPixel", number(format.bits_per_pixel)) + u"</Format><ImageDimensions>" +
         element(u"Top", u"0") + element(u"Left", u"0") + element(u"Width", number(format.width)) +
         element(u"Length", number(format.lines)) + u"</ImageDimensions><Resolutions>" +
         element(u"X", number(format.resolution)) + element(u"Y", number(format.resolution)) + u"</Resolutions>" +
         element(u"EstimateLength", number(format.lines)) + u"</Result>";
}

// These values mirror image_result so the two descriptions agree: no compression, interleave, line
// order, pixel order, bit order or side; image 1, alignment 1, origin 0,0.
void describe_block(IRasterBlock& block, const PageFormat& format, const PageProgress& progress, LONG lines,
                    LONG boundary) {
  block.SetCompression(0);
  block.SetPixels(format.pixels);
  block.SetInterleave(0);
  block.SetAlignment(1);
  block.SetLineOrder(0);
  block.SetPixelOrder(0);
  block.SetPixelGender(format.pixel_gender);
  block.SetBitOrder(0);
  block.SetBytesPerLine(format.bytes_per_line);
  block.SetBitsPerPixel(format.bits_per_pixel);
  block.SetPage(progress.page);
  block.SetImage(1);
  block.SetSide(0);
  block.SetLineOffset(progress.lines_done);
  block.SetNumberOfLines(lines);
  block.SetLinesPerSide(0);
  block.SetSideOrder(0);
  block.SetLeft(0);
  block.SetTop(0);
  block.SetWidth(format.width);
  block.SetLength(format.lines);
  block.SetXResolution(format.resolution);
  block.SetYResolution(format.resolution);
  block.SetErrorCode(0);
  block.SetBoundary(boundary);
}

}  // namespace

// Tries the set stream of a set ADF source first, then the Mono stream of any ADF. Frame sizes are
// multiplied by the resolution and divided by 1000, so the defaults 8500 and 11000 at 200 give
// 1700 by 2200. Only Color and Gray streams change the format (RGB 24 bits or single channel 8
// bits, black-is-zero, fill 0x80). Every other stream keeps the 1-bit white-is-zero defaults with
// fill 0xAA.
PageFormat page_format(std::u16string_view settings) {
  PageFormat format;
  MSXML6StoreSTL store;
  const std::u16string text(settings);
  const bool found =
      store.LoadFromString(text.c_str()) &&
      (store.Seek(
           u"/Scanner/DocumentSources/List/Item[@Type='ADF'][@IsSet='true']//Streams/List/Item[@IsSet='true']") ||
       store.Seek(u"/Scanner/DocumentSources/List/Item[@Type='ADF']//Streams/List/Item[@Type='Mono']"));
  if (found) {
    std::u16string type;
    store.GetAttribute(u"Type", type);
    // The resolution is read first because width and lines are scaled by it.
    format.resolution = value_or(store, u"Resolutions/Enum/Value[@IsCurrent='true']", format.resolution);
    format.width = value_or(store, u"Frame/Width", 8500) * format.resolution / 1000;
    format.lines = value_or(store, u"Frame/Length", 11000) * format.resolution / 1000;
    if (type == u"Color" || type == u"Gray") {
      format.pixels = type == u"Color" ? 0 : 2;
      format.pixel_gender = 0;
      format.bits_per_pixel = type == u"Color" ? 24 : 8;
      format.fill = 0x80;
    }
  } else {
    format.width = 8500 * format.resolution / 1000;
    format.lines = 11000 * format.resolution / 1000;
  }
  store.Close();
  // At least one pixel and one line, so bytes_per_line is nonzero for the division in fill_page
  // and the page loop ends.
  format.width = std::max<LONG>(format.width, 1);
  format.lines = std::max<LONG>(format.lines, 1);
  // Rounded up to whole bytes: 1700 pixels at 1 bit give (1700+7)/8 = 213 bytes; at 24 bits, 5100.
  format.bytes_per_line = (format.width * format.bits_per_pixel + 7) / 8;
  return format;
}

// Builds its own ring object over the payload's buffer and reaches the current block through that
// object's IRasterBlock. Any failure in this chain is returned with page_done false.
HRESULT fill_page(IUnknown* payload, const PageFormat& format, PageProgress& progress, bool last, bool& page_done,
                  std::u16string& results) {
  page_done = false;
  platform::ComPtr<IRasterBlocks> payload_ring;
  platform::ComPtr<IUnknown> buffer;
  platform::ComPtr<IRasterBlocks> ring;
  platform::ComPtr<IRasterBlock> block;
  HRESULT hr = payload->QueryInterface(IID_IRasterBlocks, payload_ring.put_void());
  if (hr == S_OK) hr = payload_ring->GetBuffer(buffer.put());
  if (hr == S_OK) hr = CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_ALL, IID_IRasterBlocks, ring.put_void());
  if (hr == S_OK) hr = ring->Attach(buffer.get());
  if (hr == S_OK) hr = ring->QueryInterface(IID_IRasterBlock, block.put_void());
  if (hr != S_OK) return hr;
  // A ring still full of the host's blocks: nothing to do this time.
  if (ring->CurrentBlockReady() != S_OK) return S_OK;

  ULONGLONG block_size = 0;
  if ((hr = ring->GetBlockSize(&block_size)) != S_OK) return hr;
  // Whole lines per block, rounded down: a 65536-byte block at 213 bytes per line holds 307 lines.
  // A block smaller than one line gives E_INVALIDARG.
  const ULONGLONG fit = block_size / static_cast<ULONGLONG>(format.bytes_per_line);
  if (fit == 0) return E_INVALIDARG;
  for (;;) {
    // The final block of a page takes only the remaining lines: with 2200 lines and 307 per block,
    // the eighth block carries 51.
    const LONG lines = static_cast<LONG>(std::min<ULONGLONG>(fit, format.lines - progress.lines_done));
    const ULONGLONG bytes = static_cast<ULONGLONG>(lines) * static_cast<ULONGLONG>(format.bytes_per_line);
    BYTE* view = nullptr;
    if ((hr = ring->MapBlock(0, bytes, &view)) != S_OK) return hr;
    if (!view) return E_OUTOFMEMORY;
    // Every byte gets the same fill value, which makes the page flat.
    std::memset(view, format.fill, bytes);
    ring->UnmapBlock(view);
    if ((hr = ring->SetDataSize(bytes)) != S_OK) return hr;
    // lines never exceed the remainder, so the running total reaches format.lines exactly on the
    // page's last block.
    page_done = progress.lines_done + lines == format.lines;
    const LONG boundary = !page_done ? kMoreData : last ? kEndOfJob : kEndOfPage;
    describe_block(*block.get(), format, progress, lines, boundary);
    results += image_result(format, progress, lines);
    ring->SetRingBoundary(boundary);
    // Advanced only after describing the block, so the block and its Result carry the offset where
    // this block starts.
    progress.lines_done += lines;
    // The last block goes to the host when the ring object is let go.
    if (page_done) return S_OK;
    // When no further block is free, S_OK is returned with page_done false, and the next call
    // resumes at lines_done.
    if (ring->NextBlock() != S_OK) return S_OK;
  }
}

std::u16string failure_result(LONG error_code) {
  const char16_t* description = error_code == kNoDocuments ? u"No documents." : u"Feeder failure.";
  return u"<Result><ErrorCode>" + number(error_code) + u"</ErrorCode><Description>" + description +
         u"</Description></Result>";
}

// A payload without IRasterBlock leaves its metadata unchanged.
void set_operation(IUnknown* payload, const std::u16string& results) {
  platform::ComPtr<IRasterBlock> block;
  if (payload->QueryInterface(IID_IRasterBlock, block.put_void()) != S_OK) return;
  platform::Bstr document(u"<Operation>" + results + u"</Operation>");
  block->SetMetadata(document.get());
}

}  // namespace feeder_partner
