#include "png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <system_error>

namespace scantool {

// libpng's state. libpng reports errors by longjmp: every function that
// calls into it sets the jump point first and keeps no object with a
// destructor alive across the calls.
struct PngWriter::Png {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "";

  ~Png() { png_destroy_write_struct(&png, &info); }

  static void on_error(png_structp png, png_const_charp text) {
    auto* self = static_cast<Png*>(png_get_error_ptr(png));
    std::snprintf(self->message, sizeof(self->message), "%s", text);
    png_longjmp(png, 1);
  }
  static void on_warning(png_structp, png_const_charp) {}
};

namespace {

int bit_depth(PixelFormat format) { return format == PixelFormat::bilevel ? 1 : 8; }
int colour_type(PixelFormat format) { return format == PixelFormat::rgb24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY; }

// Writes the header; false (with png->message) on a libpng error.
bool start_image(PngWriter::Png* state, std::FILE* file, uint32_t width, uint32_t height, PixelFormat format,
                 uint32_t dpi) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_init_io(state->png, file);
  png_set_IHDR(state->png, state->info, width, height, bit_depth(format), colour_type(format), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const auto per_metre = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
  png_set_pHYs(state->png, state->info, per_metre, per_metre, PNG_RESOLUTION_METER);
  // Scans compress well enough at a middle level, which is much faster than the best.
  png_set_compression_level(state->png, 3);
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

PngWriter::PngWriter(std::filesystem::path path, std::filesystem::path temporary, std::FILE* file, PixelFormat format,
                     uint32_t width, uint32_t height)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      file_(file),
      png_(std::make_unique<Png>()),
      format_(format),
      width_(width),
      height_(height) {}

PngWriter::~PngWriter() {
  png_.reset();
  if (file_ != nullptr) std::fclose(file_);
  if (!finished_) {
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
  }
}

std::unique_ptr<PngWriter> PngWriter::create(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                             PixelFormat format, uint32_t dpi, std::string& error) {
  if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) {
    error = "image size " + std::to_string(width) + " x " + std::to_string(height) + " cannot be written";
    return nullptr;
  }
  // A fresh name beside the target: created exclusively, never through a link.
  std::filesystem::path temporary = path;
  temporary += "." + std::to_string(::getpid()) + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot create " + temporary.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    error = "cannot open " + temporary.string();
    return nullptr;
  }
  std::unique_ptr<PngWriter> writer(new PngWriter(path, temporary, file, format, width, height));
  Png& state = *writer->png_;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, &Png::on_error, &Png::on_warning);
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) {
    error = "out of memory for the PNG writer";
    return nullptr;
  }
  if (!start_image(&state, file, width, height, format, dpi)) {
    error = std::string("cannot write ") + path.string() + ": " + state.message;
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

bool PngWriter::finish(std::string& error) {
  if (failed_ || rows_written_ != height_) {
    error = "cannot write " + path_.string() + (png_->message[0] != '\0' ? std::string(": ") + png_->message : "");
    return false;
  }
  if (!end_image(png_.get())) {
    error = "cannot write " + path_.string() + ": " + png_->message;
    return false;
  }
  const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    error = "cannot write " + path_.string() + ": " + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary_, path_, ec);
  if (ec) {
    error = "cannot write " + path_.string() + ": " + ec.message();
    return false;
  }
  finished_ = true;
  return true;
}

}  // namespace scantool
