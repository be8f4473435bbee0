#include "page_encoder.h"

namespace scantool {

PageEncoder::PageEncoder(PngWriter& png, size_t line_bytes, size_t block_lines, size_t blocks)
    : png_(png), line_bytes_(line_bytes), storage_(blocks, std::vector<uint8_t>(line_bytes * block_lines)) {
  for (auto& block : storage_) free_.push_back(block.data());
  thread_ = std::thread([this] { run(); });
}

PageEncoder::~PageEncoder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::span<uint8_t> PageEncoder::free_block() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failed_ || !free_.empty(); });
  if (failed_) return {};
  lent_ = free_.back();
  free_.pop_back();
  return {lent_, storage_.front().size()};
}

void PageEncoder::submit(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({lent_, bytes});
    lent_ = nullptr;
  }
  changed_.notify_all();
}

bool PageEncoder::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  return !failed_;
}

void PageEncoder::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || finishing_ || !queue_.empty(); });
    if (stopping_ || queue_.empty()) return;
    const Filled block = queue_.front();
    queue_.pop_front();
    lock.unlock();
    bool written = true;
    for (size_t done = 0; written && done + line_bytes_ <= block.bytes; done += line_bytes_) {
      written = png_.write_row({block.data + done, line_bytes_});
    }
    lock.lock();
    free_.push_back(block.data);
    if (!written) failed_ = true;
    changed_.notify_all();
    if (failed_) return;
  }
}

}  // namespace scantool
