#include "png_writer.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>

namespace scantool {

const PngEncoding kScanEncoding = {PNG_FILTER_UP, 1};

// libpng's state. libpng reports errors by longjmp: every function that
// calls into it sets the jump point first and keeps no object with a
// destructor alive across the calls. The rows go to `output`; a failed
// write ends libpng's call as its own errors do.
struct PngWriter::Png {
  png_structp png = nullptr;
  png_infop info = nullptr;
  OutputFile* output = nullptr;
  char message[256] = "";

  ~Png() { png_destroy_write_struct(&png, &info); }

  static void on_error(png_structp png, png_const_charp text) {
    auto* self = static_cast<Png*>(png_get_error_ptr(png));
    std::snprintf(self->message, sizeof(self->message), "%s", text);
    png_longjmp(png, 1);
  }
  static void on_warning(png_structp, png_const_charp) {}
  static void on_write(png_structp png, png_bytep data, size_t size) {
    auto* self = static_cast<Png*>(png_get_io_ptr(png));
    if (!self->output->write(data, size)) png_error(png, "write failed");
  }
  static void on_flush(png_structp) {}
};

namespace {

int bit_depth(PixelFormat format) { return format == PixelFormat::bilevel ? 1 : 8; }
int colour_type(PixelFormat format) { return format == PixelFormat::rgb24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY; }

// Writes the header; false (with png->message) on a libpng error.
bool start_image(PngWriter::Png* state, uint32_t width, uint32_t height, PixelFormat format, uint32_t dpi,
                 const PngEncoding& encoding) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_set_write_fn(state->png, state, &PngWriter::Png::on_write, &PngWriter::Png::on_flush);
  png_set_IHDR(state->png, state->info, width, height, bit_depth(format), colour_type(format), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const auto per_metre = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
  png_set_pHYs(state->png, state->info, per_metre, per_metre, PNG_RESOLUTION_METER);
  // libpng's default tries every filter on every row, which costs most of
  // the time of a page; scans are smooth enough for one fixed filter.
  png_set_filter(state->png, PNG_FILTER_TYPE_BASE, encoding.filters);
  png_set_compression_level(state->png, encoding.level);
  png_write_info(state->png, state->info);
  // A set bit is black in the scanner's line art; PNG grey has 0 for black.
  if (format == PixelFormat::bilevel) png_set_invert_mono(state->png);
  return true;
}

bool write_png_row(PngWriter::Png* state, const uint8_t* row) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_write_row(state->png, row);
  return true;
}

bool end_image(PngWriter::Png* state) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_write_end(state->png, state->info);
  return true;
}

}  // namespace

size_t row_bytes(PixelFormat format, uint32_t width) {
  switch (format) {
    case PixelFormat::bilevel: return (size_t{width} + 7) / 8;
    case PixelFormat::grey8: return width;
    case PixelFormat::rgb24: return size_t{width} * 3;
  }
  return 0;
}

PngWriter::PngWriter(std::filesystem::path path, std::unique_ptr<OutputFile> output, PixelFormat format, uint32_t width,
                     uint32_t height)
    : path_(std::move(path)),
      output_(std::move(output)),
      png_(std::make_unique<Png>()),
      format_(format),
      width_(width),
      height_(height) {
  png_->output = output_.get();
}

// libpng's state goes before the file it writes to.
PngWriter::~PngWriter() { png_.reset(); }

std::unique_ptr<PngWriter> PngWriter::create(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                             PixelFormat format, uint32_t dpi, std::string& error,
                                             const PngEncoding& encoding) {
  if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) {
    error = "image size " + std::to_string(width) + " x " + std::to_string(height) + " cannot be written";
    return nullptr;
  }
  std::unique_ptr<OutputFile> output = OutputFile::open(path, error);
  if (!output) return nullptr;
  std::unique_ptr<PngWriter> writer(new PngWriter(path, std::move(output), format, width, height));
  Png& state = *writer->png_;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, &Png::on_error, &Png::on_warning);
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) {
    error = "out of memory for the PNG writer";
    return nullptr;
  }
  if (!start_image(&state, width, height, format, dpi, encoding)) {
    error = writer->failure();
    return nullptr;
  }
  return writer;
}

bool PngWriter::write_row(std::span<const uint8_t> row) {
  if (failed_ || rows_written_ >= height_ || row.size() < row_bytes(format_, width_)) {
    failed_ = true;
    return false;
  }
  if (!write_png_row(png_.get(), row.data())) {
    failed_ = true;
    return false;
  }
  ++rows_written_;
  return true;
}

std::string PngWriter::failure() const {
  if (!output_->failure().empty()) return output_->failure();
  return "cannot write " + path_.string() + (png_->message[0] != '\0' ? std::string(": ") + png_->message : "");
}

bool PngWriter::finish(std::string& error) {
  if (failed_ || rows_written_ != height_ || !end_image(png_.get())) {
    error = failure();
    return false;
  }
  return output_->finish(error);
}

}  // namespace scantool
