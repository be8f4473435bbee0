/*
 * Puts a page's options into the terms of the scanner's settings document and checks the image the
 * scanner describes back. settings_request counts pixels and lines with count_at, then turns each
 * count into the smallest thousandths-of-an-inch value that gives it; current_settings_document
 * writes those values into a flatbed document, and image_problem compares the scanner's first
 * Result, read by describe_image, with the same request.
 */
#include "settings_document.h"

#include "platform/wide_string.h"
#include "result_text.h"

namespace scantool {
namespace {

constexpr uint32_t kThousandthsPerInch = 1000;

// The frame value that gives `count` pixels or lines at `dpi`: the scanner
// counts a value v as v x dpi / 1000, rounded down, so the smallest v that
// reaches `count` gives exactly `count` (dpi is below 1000).
uint32_t thousandths_for(uint32_t count, uint32_t dpi) {
  // The product is taken in 64 bits, so a count times 1000 does not overflow 32.
  return static_cast<uint32_t>((uint64_t{count} * kThousandthsPerInch + dpi - 1) / dpi);
}

std::u16string number(uint32_t value) { return platform::to_utf16(std::to_string(value)); }

}  // namespace

SettingsRequest settings_request(const ScanOptions& options) {
  SettingsRequest request;
  // Any mode other than colour or grey asks for the Mono stream.
  request.stream_type = options.mode == ScanMode::colour ? u"Color"
                        : options.mode == ScanMode::grey ? u"Gray"
                                                         : u"Mono";
  const uint32_t dpi = options.resolution;
  request.resolution = dpi;
  request.pixels = count_at(options.area.width, dpi);
  request.lines = count_at(options.area.length, dpi);
  // The offsets are first rounded to whole pixels at the resolution, then turned back, so the
  // frame starts at a point the scanner counts to the same pixel.
  request.left = thousandths_for(count_at(options.area.left, dpi), dpi);
  request.top = thousandths_for(count_at(options.area.top, dpi), dpi);
  // Width and length come from the counts, not the area, so that the scanner counts exactly
  // request.pixels and request.lines.
  request.width = thousandths_for(request.pixels, dpi);
  request.length = thousandths_for(request.lines, dpi);
  return request;
}

std::u16string current_settings_document(const ScanOptions& options) {
  const SettingsRequest r = settings_request(options);
  return u"<Scanner><DocumentSources><List><Item ID=\"Flatbed\" IsSet=\"true\"><ImageSources><List>"
         u"<Item ID=\"Front10\" IsSet=\"true\"><Streams><List><Item ID=\"" +
         r.stream_type + u"10\" IsSet=\"true\"><Frame><Top>" + number(r.top) + u"</Top><Left>" + number(r.left) +
         u"</Left><Width>" + number(r.width) + u"</Width><Length>" + number(r.length) +
         u"</Length></Frame><Resolutions><Enum><Value IsCurrent=\"true\">" + number(r.resolution) +
         u"</Value></Enum></Resolutions></Item></List></Streams></Item></List></ImageSources></Item></List>"
         u"</DocumentSources></Scanner>";
}

ImageDescription describe_image(const std::u16string& results) {
  // Only the text from the first "<Result" on is searched; without one, the text is empty and
  // every field reads 0.
  const size_t first = results.find(u"<Result");
  const std::u16string result = first == std::u16string::npos ? std::u16string() : results.substr(first);
  ImageDescription image;
  image.x_resolution = element_number(result, u"X");
  image.y_resolution = element_number(result, u"Y");
  image.pixels = element_number(result, u"Width");
  image.lines = element_number(result, u"EstimateLength");
  image.bytes_per_line = element_number(result, u"BytesPerLine");
  return image;
}

std::optional<std::string> image_problem(const ScanOptions& options, const ImageDescription& image) {
  const SettingsRequest r = settings_request(options);
  // Both resolutions must equal the one asked for; an image that gives neither (0) fails here.
  if (image.x_resolution != r.resolution || image.y_resolution != r.resolution) {
    return "the scanner delivers " + std::to_string(image.x_resolution) + " x " + std::to_string(image.y_resolution) +
           " dpi instead of the " + std::to_string(r.resolution) + " dpi asked for";
  }
  if (image.lines != r.lines) {
    return "the scanner delivers " + std::to_string(image.lines) + " lines instead of the " + std::to_string(r.lines) +
           " asked for";
  }
  // The scanner may deliver fewer pixels, never more and never none: asked for 1000, 745 passes
  // (745 + 255 = 1000) and 744 fails.
  if (image.pixels > r.pixels || image.pixels + kMaxPixelAlignment < r.pixels || image.pixels == 0) {
    return "the scanner delivers " + std::to_string(image.pixels) + " pixels a line instead of the " +
           std::to_string(r.pixels) + " asked for";
  }
  return std::nullopt;
}

}  // namespace scantool
