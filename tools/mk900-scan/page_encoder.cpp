#include "page_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/byte_order.h"
#include "platform/process.h"

namespace scantool {
namespace {

constexpr size_t kMaxWorkers = 8;
// The filter type byte before each row.
constexpr uint8_t kFilterUp = 2;
// The zlib stream's header: deflate with a 32 KiB window, the fastest
// level, no preset dictionary (the two bytes, read as one big-endian
// number, are a multiple of 31).
constexpr std::array<uint8_t, 2> kZlibHeader = {0x78, 0x01};
constexpr int kLevel = 1;
constexpr int kRawDeflate = -15;  // window bits: a 32 KiB window, no zlib header or trailer
constexpr int kMemoryLevel = 8;   // zlib's default
// Room past deflateBound() for a band's sync flush, and the stream's
// Adler-32 after the last band.
constexpr size_t kFlushRoom = 16;
constexpr size_t kAdlerBytes = 4;

// out = (row ^ invert) - (above ^ invert), byte by byte, 16 bytes a step
// (a portable vector type: SSE2 on x86-64).
void filter_up(const uint8_t* row, const uint8_t* above, uint8_t* out, size_t bytes, uint8_t invert) {
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  const Bytes16 mask = Bytes16{} + invert;
  size_t i = 0;
  for (; i + sizeof(Bytes16) <= bytes; i += sizeof(Bytes16)) {
    Bytes16 a, b;
    std::memcpy(&a, row + i, sizeof(a));
    std::memcpy(&b, above + i, sizeof(b));
    const Bytes16 difference = (a ^ mask) - (b ^ mask);
    std::memcpy(out + i, &difference, sizeof(difference));
  }
  for (; i < bytes; ++i) out[i] = static_cast<uint8_t>((row[i] ^ invert) - (above[i] ^ invert));
}

// Bytes that are not zeroed when allocated: a buffer sized for the worst
// case costs the memory of what is written into it.
class ByteBuffer {
 public:
  uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  // At least `size` bytes, keeping the first `keep`.
  void grow(size_t size, size_t keep = 0) {
    if (size <= size_) return;
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(size);
    std::copy_n(data_.get(), keep, bigger.get());
    data_ = std::move(bigger);
    size_ = size;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace

struct PageEncoder::Band {
  ByteBuffer rows;             // whole rows, as the scanner gives them
  std::vector<uint8_t> above;  // the row above the band's first
  size_t bytes = 0;            // of `rows` given
  bool first = false;          // of the image: the stream's header goes before it
  bool last = false;           // of the image: it ends the stream
  bool done = false;           // compressed, waiting for its turn to be written
  ByteBuffer out;              // its piece of the zlib stream: out[0, out_bytes)
  size_t out_bytes = 0;
  uLong adler = 0;  // of its filtered rows
  size_t filtered_bytes = 0;
};

// A worker's deflate state, reused band after band.
struct PageEncoder::Deflater {
  z_stream stream{};
  bool ready = false;

  Deflater() {
    ready = deflateInit2(&stream, kLevel, Z_DEFLATED, kRawDeflate, kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

size_t PageEncoder::default_workers() { return std::clamp<size_t>(platform::available_processors(), 1, kMaxWorkers); }

namespace {

// At least one thread, and no more than the image has bands: a thread
// costs its start and its end even when it never gets a band.
size_t workers_for(const PngWriter& png, size_t band_rows, size_t workers) {
  const size_t bands = (size_t{png.height()} + band_rows - 1) / std::max<size_t>(band_rows, 1);
  return std::clamp<size_t>(workers, 1, std::max<size_t>(bands, 1));
}

}  // namespace

PageEncoder::PageEncoder(PngWriter& png, size_t band_rows, size_t workers)
    : png_(png),
      row_bytes_(row_bytes(png.format(), png.width())),
      band_bytes_(row_bytes_ * std::max<size_t>(band_rows, 1)),
      invert_(png.format() == PixelFormat::bilevel ? 0xFF : 0x00),
      workers_(workers_for(png, band_rows, workers)),
      // Each thread compresses one band while the next waits for it, the
      // read loop fills one and one is written.
      bands_(2 * workers_ + 2),
      // The row above the image counts as zeros, in PNG's terms.
      last_row_(row_bytes_, invert_),
      adler_(adler32(0, nullptr, 0)) {
  for (Band& band : bands_) {
    band.rows.grow(band_bytes_);
    band.above.resize(row_bytes_);
    free_.push_back(&band);
  }
  for (size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
}

PageEncoder::~PageEncoder() { stop(); }

void PageEncoder::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // Every thread has ended: the writer is this thread's alone.
  if (!failed_for_.empty()) png_.fail(failed_for_);
}

void PageEncoder::fail(std::string reason) {
  if (!failed_) failed_for_ = std::move(reason);
  failed_ = true;
  work_.notify_all();
  reader_.notify_all();
}

std::span<uint8_t> PageEncoder::free_block() {
  std::unique_lock lock(mutex_);
  reader_.wait(lock, [this] { return failed_ || !free_.empty(); });
  if (failed_) return {};
  lent_ = free_.back();
  free_.pop_back();
  return {lent_->rows.data(), band_bytes_};
}

void PageEncoder::submit(size_t bytes) {
  Band* band = lent_;
  lent_ = nullptr;
  const size_t rows = bytes / row_bytes_;
  if (rows == 0 || rows > png_.height() - rows_) {
    std::lock_guard lock(mutex_);
    free_.push_back(band);
    if (rows != 0) fail("more rows than the image's " + std::to_string(png_.height()));
    return;
  }
  std::copy(last_row_.begin(), last_row_.end(), band->above.begin());
  std::copy_n(band->rows.data() + (rows - 1) * row_bytes_, row_bytes_, last_row_.begin());
  band->bytes = rows * row_bytes_;
  band->first = rows_ == 0;
  rows_ += static_cast<uint32_t>(rows);
  band->last = rows_ == png_.height();
  {
    std::lock_guard lock(mutex_);
    band->done = false;
    queue_.push_back(band);
    order_.push_back(band);
  }
  work_.notify_one();
}

bool PageEncoder::finish() {
  {
    std::unique_lock lock(mutex_);
    reader_.wait(lock, [this] { return failed_ || (order_.empty() && !writing_); });
    if (!failed_ && rows_ != png_.height()) {
      fail("the image has " + std::to_string(rows_) + " of its " + std::to_string(png_.height()) + " rows");
    }
  }
  stop();
  return !failed_;
}

std::string PageEncoder::failure() {
  stop();
  return png_.failure();
}

void PageEncoder::work() {
  Deflater deflater;
  ByteBuffer filtered;
  filtered.grow(band_bytes_ / row_bytes_ * (row_bytes_ + 1));
  std::unique_lock lock(mutex_);
  if (!deflater.ready) fail("out of memory");
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || failed_ || !queue_.empty(); });
    if (stopping_ || failed_) return;
    Band* band = queue_.front();
    queue_.pop_front();
    lock.unlock();
    const bool compressed = compress(deflater, *band, filtered.data());
    lock.lock();
    if (!compressed) {
      fail("out of memory");
      return;
    }
    band->done = true;
    write_ready(lock);
  }
}

bool PageEncoder::compress(Deflater& deflater, Band& band, uint8_t* filtered) const {
  const size_t rows = band.bytes / row_bytes_;
  const size_t filtered_bytes = rows * (row_bytes_ + 1);
  const uint8_t* above = band.above.data();
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* row = band.rows.data() + r * row_bytes_;
    uint8_t* out = filtered + r * (row_bytes_ + 1);
    out[0] = kFilterUp;
    filter_up(row, above, out + 1, row_bytes_, invert_);
    above = row;
  }
  band.adler = adler32_z(adler32(0, nullptr, 0), filtered, filtered_bytes);
  band.filtered_bytes = filtered_bytes;

  z_stream& stream = deflater.stream;
  if (deflateReset(&stream) != Z_OK) return false;
  size_t used = 0;
  band.out.grow(kZlibHeader.size() + deflateBound(&stream, filtered_bytes) + kFlushRoom + kAdlerBytes);
  if (band.first) {
    std::copy(kZlibHeader.begin(), kZlibHeader.end(), band.out.data());
    used = kZlibHeader.size();
  }
  stream.next_in = filtered;
  stream.avail_in = static_cast<uInt>(filtered_bytes);
  const int flush = band.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    stream.next_out = band.out.data() + used;
    stream.avail_out = static_cast<uInt>(band.out.size() - used);
    const int result = deflate(&stream, flush);
    used = band.out.size() - stream.avail_out;
    // A sync flush is complete when it leaves room in the output; the end
    // of the stream says so.
    if (result == Z_STREAM_END || (result == Z_OK && flush == Z_SYNC_FLUSH && stream.avail_out != 0)) break;
    if (result != Z_OK) return false;
    band.out.grow(band.out.size() * 2, used);
  }
  band.out_bytes = used;
  return true;
}

void PageEncoder::write_ready(std::unique_lock<std::mutex>& lock) {
  if (writing_) return;  // the thread that writes takes this band too
  writing_ = true;
  while (!order_.empty() && order_.front()->done && !failed_ && !stopping_) {
    Band* band = order_.front();
    order_.pop_front();
    lock.unlock();
    const bool written = write(*band);
    lock.lock();
    free_.push_back(band);
    if (!written) fail({});  // the file says why
    reader_.notify_one();
  }
  writing_ = false;
  reader_.notify_one();
}

bool PageEncoder::write(Band& band) {
  adler_ = adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.filtered_bytes));
  if (band.last) {
    band.out.grow(band.out_bytes + kAdlerBytes, band.out_bytes);
    platform::store_be(band.out.data() + band.out_bytes, static_cast<uint32_t>(adler_), kAdlerBytes);
    band.out_bytes += kAdlerBytes;
  }
  return png_.write_image_data({band.out.data(), band.out_bytes});
}

}  // namespace scantool
