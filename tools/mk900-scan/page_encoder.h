// A page's rows made into its PNG's image data while the scanner still
// delivers them, on several processors at once.
//
// The read loop fills bands of whole rows (free_block, submit) in the
// image's order. A small pool of threads takes each band as it comes,
// filters its rows with the "up" filter (each byte less the one above it;
// the band's first row uses the last row of the band before, which the
// encoder keeps) and deflates it on its own at zlib level 1, ended at a byte
// boundary (a sync flush; the image's last band ends the stream). The bands'
// pieces are joined in order into the image's one zlib stream (header, the
// bands, the Adler-32 of all filtered rows combined from the bands') and
// written, one IDAT chunk a band, as soon as every band before is written.
// At most a fixed number of bands is in flight, so memory stays bounded
// whatever the page's size. Once writing fails every later call says so;
// destroying the encoder stops and joins its threads at once, dropping what
// is still queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "png_writer.h"

namespace scantool {

class PageEncoder {
 public:
  // Encodes the image `png` describes, in bands of up to `band_rows` rows,
  // on `workers` threads (at least one, at most one a band of the image).
  PageEncoder(PngWriter& png, size_t band_rows, size_t workers = default_workers());
  ~PageEncoder();
  PageEncoder(const PageEncoder&) = delete;
  PageEncoder& operator=(const PageEncoder&) = delete;

  // One thread per processor the process may use, from 1 to 8.
  static size_t default_workers();

  // A band to fill with the next rows, waiting while every band is in
  // flight; empty once encoding failed.
  std::span<uint8_t> free_block();
  // Queues the first `bytes` (whole rows) of the band free_block() gave.
  // Rows past the image's height fail the image.
  void submit(size_t bytes);
  // Rows given so far.
  uint32_t rows() const { return rows_; }
  // Waits until every band is written and stops the threads; false when
  // writing failed or the image lacks rows. The caller then finishes `png`.
  bool finish();
  // Why encoding failed (after free_block() gave nothing or finish() false);
  // stops the threads first.
  std::string failure();

 private:
  struct Band;
  struct Deflater;
  void work();
  // Filters and deflates `band`, using `filtered` (room for a band's
  // filtered rows); false when zlib fails.
  bool compress(Deflater& deflater, Band& band, uint8_t* filtered) const;
  void write_ready(std::unique_lock<std::mutex>& lock);
  bool write(Band& band);
  void fail(std::string reason);  // with mutex_ held
  void stop();

  PngWriter& png_;
  const size_t row_bytes_;
  const size_t band_bytes_;  // whole rows a band holds
  const uint8_t invert_;     // XORed into every byte: a set bit is black in line art, white in PNG
  const size_t workers_;     // threads
  std::vector<Band> bands_;
  std::vector<uint8_t> last_row_;  // of the last band given, or the row above the image
  uint32_t rows_ = 0;
  unsigned long adler_;  // of the rows written so far
  Band* lent_ = nullptr;

  std::mutex mutex_;
  std::condition_variable work_;    // the threads wait for bands
  std::condition_variable reader_;  // the read loop waits for a free band or the last write
  std::vector<Band*> free_;
  std::deque<Band*> queue_;  // given, not yet taken by a thread
  std::deque<Band*> order_;  // given, not yet written, in the image's order
  bool writing_ = false;     // a thread writes the bands that are ready
  bool stopping_ = false;
  bool failed_ = false;
  std::string failed_for_;
  std::vector<std::thread> threads_;
};

}  // namespace scantool
