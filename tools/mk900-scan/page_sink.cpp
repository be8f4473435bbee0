/*
 * Writes a page the scanner delivers in rows into a PNG file as it arrives, through a PageEncoder
 * that takes rows in bands. Callers fill band() and commit() what they wrote, or hand whole rows
 * to add(). commit() counts bytes against the page's size for the progress bar. finish() fails a
 * page short of its height, then flushes the encoder before the writer.
 */
#include "page_sink.h"

#include <algorithm>

namespace scantool {
namespace {

PixelFormat format_of(ScanMode mode) {
  switch (mode) {
    case ScanMode::colour: return PixelFormat::rgb24;
    case ScanMode::grey: return PixelFormat::grey8;
    default: return PixelFormat::bilevel;
  }
}

}  // namespace

std::unique_ptr<PageSink> PageSink::create(const ScanOptions& options, const ImageDescription& image, size_t band_bytes,
                                           std::FILE* progress, std::unique_ptr<OutputFile> output,
                                           std::string& error) {
  if (image.pixels == 0 || image.lines == 0 || image.bytes_per_line == 0 || image.x_resolution == 0) {
    error = "the scanner described no image";
    return nullptr;
  }
  // The file's resolution is that of its pixels.
  std::unique_ptr<PngWriter> png = PngWriter::create(std::move(output), options.output, image.pixels, image.lines,
                                                     format_of(options.mode), image.x_resolution, error);
  if (!png) return nullptr;
  return std::unique_ptr<PageSink>(new PageSink(std::move(png), image.bytes_per_line, band_bytes, options, progress));
}

// Band rows are band_bytes divided by the line length, at least one: 262144 bytes of 7500-byte
// lines give 34. page_bytes_ can read png_ here because png_ is declared first among the members.
PageSink::PageSink(std::unique_ptr<PngWriter> png, size_t bytes_per_line, size_t band_bytes, const ScanOptions& options,
                   std::FILE* progress)
    : png_(std::move(png)),
      line_(bytes_per_line),
      page_bytes_(uint64_t{bytes_per_line} * png_->height()),
      encoder_(*png_, std::max<size_t>(1, band_bytes / bytes_per_line)),
      bar_(progress, options.progress, page_bytes_) {}

PageSink::~PageSink() = default;

std::span<uint8_t> PageSink::band() { return encoder_.free_block(); }

void PageSink::commit(size_t bytes) {
  // Clamped to what the page still lacks, then cut to whole lines: with a 1000-byte page, 900
  // received and 40-byte lines, commit(300) takes 100 and submits 80, and the last 20 bytes are
  // not kept.
  const size_t taken = std::min<uint64_t>(bytes, page_bytes_ - received_);
  received_ += taken;
  encoder_.submit(taken - taken % line_);
  bar_.update(received_);
}

bool PageSink::add(std::span<const uint8_t> rows) {
  while (!rows.empty()) {
    const std::span<uint8_t> target = band();
    if (target.empty()) return false;
    const size_t count = std::min(target.size(), rows.size());
    std::copy_n(rows.begin(), count, target.begin());
    commit(count);
    rows = rows.subspan(count);
  }
  return true;
}

ScanResult PageSink::finish() {
  // A short page fails here rather than being padded with white.
  if (encoder_.rows() < png_->height()) {
    return scantool::failure("the page ended after " + std::to_string(encoder_.rows()) + " lines");
  }
  if (!encoder_.finish()) return scantool::failure(encoder_.failure());
  std::string error;
  if (!png_->finish(error)) return scantool::failure(error);
  ScanResult result;
  result.exit_code = kExitScanned;
  result.width = png_->width();
  result.height = png_->height();
  return result;
}

}  // namespace scantool
