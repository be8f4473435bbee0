#include "worker.h"

#include "hal_client.h"

namespace twain_ds {

Worker::Worker() : thread_([this] { Loop(); }) {}

Worker::~Worker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Worker::Run(const std::function<void()>& task) {
  std::unique_lock lock(mutex_);
  tasks_.push_back(&task);
  const size_t ticket = ++handed_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return finished_ >= ticket; });
}

void Worker::Loop() {
  // Several copies (one a unit) may be loaded at once and unloaded in any
  // order: no copy leaves anything process-wide behind.
  const scantool::Apartment apartment(scantool::Marshalling::none);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    const std::function<void()>* task = tasks_.front();
    tasks_.pop_front();
    lock.unlock();
    (*task)();
    lock.lock();
    ++finished_;
    changed_.notify_all();
  }
}

}  // namespace twain_ds
