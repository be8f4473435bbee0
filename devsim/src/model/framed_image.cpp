#include "framed_image.h"

#include <algorithm>

#include "framed_state.h"
#include "platform/byte_order.h"

namespace devsim {
namespace {

constexpr size_t kRecordSize = 32;
constexpr uint16_t kSourceFlatbed = 0;
constexpr uint16_t kSourceDuplex = 3;
constexpr uint16_t kModeLineArt = 0;
constexpr uint16_t kModeGray = 4;
constexpr uint16_t kModeColor = 5;

// The renderer's window description: flatbed or feeder, and the grey
// channel of the mode's filter (red, green, blue; grey without a filter is
// the average).
constexpr BYTE kFlatbed = 0x40;
constexpr BYTE kFeeder = 0x80;
constexpr BYTE kChannel[] = {0x00, 0x08, 0x10, 0x18, 0x30};

}  // namespace

uint16_t framed_image_source(std::span<const BYTE> record) {
  return record.size() < kRecordSize ? 0 : platform::load_le16(record.data() + 24);
}

std::optional<ScanWindow> framed_scan_window(std::span<const BYTE> record) {
  if (record.size() < kRecordSize) return std::nullopt;
  const BYTE* r = record.data();
  ScanWindow w;
  w.x_res = platform::load_le16(r);
  w.y_res = platform::load_le16(r + 2);
  const uint32_t pixels = platform::load_le32(r + 12);
  w.line_count = platform::load_le32(r + 16);
  const uint16_t source = platform::load_le16(r + 24);
  const uint16_t mode = platform::load_le16(r + 26);
  if (w.x_res == 0 || w.y_res == 0 || pixels == 0 || w.line_count == 0 || source > kSourceDuplex) return std::nullopt;
  // Starts in 1/1200 inch, as the renderer takes them.
  w.x_start = static_cast<uint32_t>(uint64_t{platform::load_le32(r + 4)} * 1200 / w.x_res);
  w.y_start = static_cast<uint32_t>(uint64_t{platform::load_le32(r + 8)} * 1200 / w.y_res);
  w.width = pixels;
  w.length = w.line_count;
  BYTE channel = 0;
  if (mode == kModeLineArt) {
    w.image_comp = 0;
    w.bits_per_pixel = 1;
    w.bytes_per_line = (pixels + 7) / 8;
    channel = kChannel[kModeGray];  // the threshold of the unfiltered grey
  } else if (mode <= kModeGray) {
    w.image_comp = 2;
    w.bits_per_pixel = 8;
    w.bytes_per_line = pixels;
    channel = kChannel[mode];
  } else if (mode == kModeColor) {
    w.image_comp = 5;
    w.bits_per_pixel = 8;
    w.bytes_per_line = pixels * 3;
  } else {
    return std::nullopt;
  }
  w.adf = static_cast<BYTE>((source == kSourceFlatbed ? kFlatbed : kFeeder) | channel);
  return w;
}

FramedReply FramedUnit::State::scan() {
  FramedReply reply;
  const std::optional<ScanWindow> w = framed_scan_window(window);
  page = {};
  if (!w) {
    // Accepted in any state; without a window there is no page to read.
    reply.note = "scan without a window";
    return reply;
  }
  const bool feeder = !w->flatbed();
  const bool duplex = framed_image_source(window) == kSourceDuplex;
  const std::optional<Sheet> sheet = feeder ? tray.take() : Sheet{};
  if (!sheet) {
    reply.status = framed::kNoPaper;
    reply.note = "no paper";
    return reply;
  }
  // A page left unread is dropped: the SCAN starts the next one.
  page.stream = std::make_shared<ImageStream>(*w, page_source, false, duplex, duplex ? 1 : 0);
  page.total = uint64_t{w->bytes_per_line} * w->line_count * (duplex ? 2 : 1);
  const uint32_t side_lines = sheet_side_lines(*sheet, w->line_count, w->y_res);
  page.valid_end = std::min(page.total, page.stream->add_sheet(*sheet, side_lines) * w->bytes_per_line);
  page.active = true;
  reply.note = "scan sheet " + std::to_string(sheet->number);
  return reply;
}

FramedReply FramedUnit::State::read_image(uint64_t length) {
  FramedReply reply;
  if (!page.active) {
    reply.status = framed::kNoPage;
    reply.note = "no page to read";
    return reply;
  }
  const uint64_t end = page.next + length;
  uint64_t valid = length;
  if (page.valid_end < page.total ? end >= page.valid_end : end > page.total) {
    // The READ that reaches the sheet's end (or asks past the page): what
    // is left, and the end of the page.
    valid = page.valid_end - page.next;
    reply.status = framed::kEndOfPage;
  }
  reply.data_in.resize(valid);
  const uint32_t bpl = page.stream->bytes_per_line();
  std::vector<BYTE> line(bpl);
  for (uint64_t at = 0; at < valid;) {
    const uint64_t offset = page.next + at;
    page.stream->line(offset / bpl, line.data());
    const uint64_t within = offset % bpl;
    const uint64_t n = std::min<uint64_t>(bpl - within, valid - at);
    std::copy_n(line.begin() + static_cast<ptrdiff_t>(within), n, reply.data_in.begin() + static_cast<ptrdiff_t>(at));
    at += n;
  }
  page.next += valid;
  if (reply.status == framed::kEndOfPage || page.next == page.total) page = {};
  return reply;
}

FramedReply FramedUnit::State::end_page_empty() {
  FramedReply reply;
  reply.status = framed::kEndOfPage;
  reply.note = "end of page without data";
  page = {};
  return reply;
}

}  // namespace devsim
