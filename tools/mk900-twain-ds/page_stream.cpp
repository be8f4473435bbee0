/*
 * Moves a page's bytes through a fixed-size ring from one writer thread to one reader thread.
 * Start resets the counters for a page of known total. Write waits while the ring is full and Read
 * waits while it is empty, and each wakes the other through the shared condition variable after
 * advancing its counter. The counters are byte positions within the page, and ring offsets are
 * taken from them modulo the ring size. Finish lets Read drain what is left, while Stop ends every
 * wait at once.
 */
#include "page_stream.h"

#include <algorithm>
#include <cstring>

namespace twain_ds {

void PageStream::Start(uint64_t total) {
  std::lock_guard lock(mutex_);
  total_ = total;
  written_ = read_ = 0;
  finished_ = stopped_ = false;
}

bool PageStream::Write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    uint64_t position = 0;
    size_t count = 0;
    {
      std::unique_lock lock(mutex_);
      // Wakes on stop, once the page's total is written (the rest of `bytes` is dropped), or when
      // unread bytes no longer fill the ring.
      changed_.wait(lock, [&] { return stopped_ || written_ == total_ || written_ - read_ < ring_.size(); });
      if (stopped_) return false;
      if (written_ == total_) return true;
      position = written_;
      // The largest piece that fits: for a ring of 16, written 20, read 10, total 100 and 50
      // bytes, min(50, 6, 80) copies 6.
      count =
          static_cast<size_t>(std::min<uint64_t>({bytes.size(), ring_.size() - (written_ - read_), total_ - written_}));
    }
    // Only the writer touches the free part of the ring.
    CopyIn(position, bytes.first(count));
    bytes = bytes.subspan(count);
    {
      std::lock_guard lock(mutex_);
      written_ += count;
    }
    changed_.notify_all();
  }
  return true;
}

void PageStream::Finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

bool PageStream::Read(std::span<uint8_t> out) {
  while (!out.empty()) {
    uint64_t position = 0;
    size_t count = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopped_ || finished_ || written_ > read_; });
      // Bytes still unread are handed out even after Finish; only an empty ring after Finish gives
      // false.
      if (stopped_ || written_ == read_) return false;
      position = read_;
      count = static_cast<size_t>(std::min<uint64_t>(out.size(), written_ - read_));
    }
    // Only the reader touches the filled part of the ring.
    CopyOut(position, out.first(count));
    out = out.subspan(count);
    {
      std::lock_guard lock(mutex_);
      read_ += count;
    }
    changed_.notify_all();
  }
  return true;
}

void PageStream::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool PageStream::AllRead() {
  std::lock_guard lock(mutex_);
  return read_ == total_;
}

void PageStream::CopyIn(uint64_t position, std::span<const uint8_t> bytes) {
  const size_t at = static_cast<size_t>(position % ring_.size());
  // Splits at the ring's end: with a ring of 16, at 14 and 5 bytes, 2 go at the end and 3 wrap to
  // the start.
  const size_t first = std::min(bytes.size(), ring_.size() - at);
  std::memcpy(ring_.data() + at, bytes.data(), first);
  std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
}

void PageStream::CopyOut(uint64_t position, std::span<uint8_t> bytes) const {
  const size_t at = static_cast<size_t>(position % ring_.size());
  const size_t first = std::min(bytes.size(), ring_.size() - at);
  std::memcpy(bytes.data(), ring_.data() + at, first);
  std::memcpy(bytes.data() + first, ring_.data(), bytes.size() - first);
}

}  // namespace twain_ds
