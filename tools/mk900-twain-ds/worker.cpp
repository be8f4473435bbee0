#include "worker.h"

#include "hal_client.h"
#include "platform/com_marshal.h"

namespace twain_ds {
namespace {

// The worker's apartment registers this copy's marshal table of the
// client's interface with the platform, which keeps a pointer to it: it
// goes when the copy is unloaded.
__attribute__((destructor)) void OnUnload() { platform::unregister_marshal_table(kQRMHALMarshalTable); }

}  // namespace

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
  const scantool::Apartment apartment;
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
