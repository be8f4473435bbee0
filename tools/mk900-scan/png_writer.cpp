/*
 * Writes a PNG file as a sequence of chunks through an OutputFile. create checks the size, then
 * writes the signature, an IHDR header and a pHYs resolution chunk. The caller then appends
 * compressed image data with write_image_data, one IDAT chunk per call, and ends with finish,
 * which writes IEND and then lets the output file finish. Every chunk goes through write_chunk,
 * which frames the data with its length, type and CRC. Once fail has recorded a reason,
 * write_chunk refuses every later chunk, so finish fails too.
 */
#include "png_writer.h"

#include <zlib.h>

#include <array>
#include <cmath>

#include "platform/byte_order.h"

namespace scantool {
namespace {

// The fixed eight bytes that open every PNG file, written before the first chunk.
constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Decoders built on libpng refuse wider or taller images by default.
constexpr uint32_t kMaxSide = 1000000;
// IHDR fields.
constexpr uint8_t kColourGrey = 0;
constexpr uint8_t kColourRgb = 2;
constexpr uint8_t kColourRgba = 6;
constexpr uint8_t kDeflate = 0;          // the only compression method
constexpr uint8_t kAdaptiveFilters = 0;  // the only filter method
constexpr uint8_t kNotInterlaced = 0;
// pHYs unit.
constexpr uint8_t kPerMetre = 1;

}  // namespace

// Bilevel rows round up to whole bytes: width 10 gives (10 + 7) / 8 = 2 bytes. The width is
// widened to size_t before it is multiplied.
size_t row_bytes(PixelFormat format, uint32_t width) {
  switch (format) {
    case PixelFormat::bilevel: return (size_t{width} + 7) / 8;
    case PixelFormat::grey8: return width;
    case PixelFormat::rgb24: return size_t{width} * 3;
    case PixelFormat::rgba32: return size_t{width} * 4;
  }
  // Reached only for a value outside the enum; gives 0.
  return 0;
}

PngWriter::PngWriter(std::filesystem::path path, std::unique_ptr<OutputFile> output, PixelFormat format, uint32_t width,
                     uint32_t height)
    : path_(std::move(path)), output_(std::move(output)), format_(format), width_(width), height_(height) {}

std::unique_ptr<PngWriter> PngWriter::create(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                             PixelFormat format, uint32_t dpi, std::string& error) {
  std::unique_ptr<OutputFile> output = OutputFile::open(path, error);
  if (!output) return nullptr;
  return create(std::move(output), path, width, height, format, dpi, error);
}

std::unique_ptr<PngWriter> PngWriter::create(std::unique_ptr<OutputFile> output, const std::filesystem::path& path,
                                             uint32_t width, uint32_t height, PixelFormat format, uint32_t dpi,
                                             std::string& error) {
  // Zero sides and sides above kMaxSide are refused before any byte is written.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    error = "image size " + std::to_string(width) + " x " + std::to_string(height) + " cannot be written";
    return nullptr;
  }
  std::unique_ptr<PngWriter> writer(new PngWriter(path, std::move(output), format, width, height));

  // IHDR's 13 bytes: width and height big-endian, then the bit depth (1 for bilevel, otherwise 8),
  // the colour type, and the compression, filter and interlace methods.
  std::array<uint8_t, 13> header{};
  platform::store_be(&header[0], width, 4);
  platform::store_be(&header[4], height, 4);
  header[8] = format == PixelFormat::bilevel ? 1 : 8;
  header[9] = format == PixelFormat::rgb24 ? kColourRgb : format == PixelFormat::rgba32 ? kColourRgba : kColourGrey;
  header[10] = kDeflate;
  header[11] = kAdaptiveFilters;
  header[12] = kNotInterlaced;
  std::array<uint8_t, 9> resolution{};
  // pHYs counts pixels per metre. For 300 dpi, 300 / 0.0254 = 11811.02, which rounds to 11811, and
  // the same value is stored for both axes.
  const auto per_metre = static_cast<uint32_t>(std::lround(dpi / 0.0254));
  platform::store_be(&resolution[0], per_metre, 4);
  platform::store_be(&resolution[4], per_metre, 4);
  resolution[8] = kPerMetre;
  // The signature comes first, then IHDR, which PNG requires as the first chunk, then pHYs. Any
  // failed write turns into the writer's failure text and drops the writer.
  if (!writer->output_->write(kSignature.data(), kSignature.size()) || !writer->write_chunk("IHDR", header) ||
      !writer->write_chunk("pHYs", resolution)) {
    error = writer->failure();
    return nullptr;
  }
  return writer;
}

bool PngWriter::write_chunk(const char (&type)[5], std::span<const uint8_t> data) {
  // After fail(), no chunk is written and the caller sees false.
  if (!failed_for_.empty()) return false;
  std::array<uint8_t, 8> head{};
  // The length field counts only the data, not the type or the CRC.
  platform::store_be(&head[0], static_cast<uint32_t>(data.size()), 4);
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(type[i]);
  // The CRC covers the type and the data.
  uLong crc = crc32(0, head.data() + 4, 4);
  if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());  // (a null start would restart the CRC)
  std::array<uint8_t, 4> tail{};
  platform::store_be(tail.data(), static_cast<uint32_t>(crc), 4);
  // Writes the length and type, then the data, then the CRC, stopping at the first write that
  // fails.
  return output_->write(head.data(), head.size()) && output_->write(data.data(), data.size()) &&
         output_->write(tail.data(), tail.size());
}

bool PngWriter::write_image_data(std::span<const uint8_t> data) { return write_chunk("IDAT", data); }

void PngWriter::fail(const std::string& reason) {
  // Only the first reason is kept; later calls leave it unchanged.
  if (failed_for_.empty()) failed_for_ = reason;
}

std::string PngWriter::failure() const {
  // The output file's own failure text wins, since it carries the system's reason.
  if (!output_->failure().empty()) return output_->failure();
  return "cannot write " + path_.string() + ": " + failed_for_;
}

bool PngWriter::finish(std::string& error) {
  // IEND carries no data. It is refused once fail() was called, so a failed image never reaches
  // the output file's finish.
  if (!write_chunk("IEND", {})) {
    error = failure();
    return false;
  }
  return output_->finish(error);
}

}  // namespace scantool
