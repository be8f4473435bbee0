// The bytes of a page on their way from the worker that reads them from the
// scanner to the application that transfers them: a ring of fixed size
// between one writer and one reader. The transfer starts with the page's
// first rows and goes on while the scan does, and a page needs no more
// memory than the ring, however large it is.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace twain_ds {

class PageStream {
 public:
  explicit PageStream(size_t capacity) : ring_(capacity) {}

  // A page of `total` bytes begins: what the ring held is dropped.
  void Start(uint64_t total);
  // The writer: appends `bytes`, waiting while the ring is full; bytes
  // beyond the page's total are dropped. False once the stream is stopped.
  bool Write(std::span<const uint8_t> bytes);
  // The writer is done with the page.
  void Finish();
  // The reader: copies the next out.size() bytes into `out`, waiting for
  // them; false when the page finished or the stream stopped before they
  // all came.
  bool Read(std::span<uint8_t> out);
  // Ends every wait at once; Write and Read fail until the next Start.
  void Stop();
  // Whether the reader took the page's every byte.
  bool AllRead();

 private:
  // Copies between the ring at `position` and `bytes`, around its end.
  void CopyIn(uint64_t position, std::span<const uint8_t> bytes);
  void CopyOut(uint64_t position, std::span<uint8_t> bytes) const;

  std::vector<uint8_t> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t total_ = 0;
  uint64_t written_ = 0;  // bytes of the page written, and read
  uint64_t read_ = 0;
  bool finished_ = false;
  bool stopped_ = false;
};

}  // namespace twain_ds
