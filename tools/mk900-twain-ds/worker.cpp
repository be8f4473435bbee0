/*
 * Runs handed-over tasks one at a time on a single thread. Hand queues a task under mutex_ and
 * numbers it with a ticket. Loop pops tasks in order, runs each without the lock, then counts it
 * in finished_ and wakes all waiters. Because tasks finish in ticket order, Run's wait for
 * finished_ >= ticket returns once its own task and every earlier one have run.
 */
#include "worker.h"

#include "hal_client.h"

namespace twain_ds {

// thread_ is the last member, so the queue and counters exist before Loop starts reading them.
Worker::Worker() : thread_([this] { Loop(); }) {}

Worker::~Worker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

size_t Worker::Hand(std::function<void()> task) {
  size_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ticket = ++handed_;
  }
  changed_.notify_all();
  return ticket;
}

void Worker::Run(const std::function<void()>& task) {
  const size_t ticket = Hand(task);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return finished_ >= ticket; });
}

void Worker::Post(std::function<void()> task) { Hand(std::move(task)); }

void Worker::Loop() {
  // Several copies (one a unit) may be loaded at once and unloaded in any
  // order: no copy leaves anything process-wide behind.
  const scantool::Apartment apartment(scantool::Marshalling::none);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    // Stopping ends the loop only once the queue is empty, so tasks handed over before destruction
    // still run.
    if (tasks_.empty()) return;
    const std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
    ++finished_;
    changed_.notify_all();
  }
}

}  // namespace twain_ds
