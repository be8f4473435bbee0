// The thread that makes every call into the scanner's in-process client:
// it lives in the multithreaded apartment for the whole session, and a
// triplet that needs a call hands it over and waits for it to finish.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace twain_ds {

class Worker {
 public:
  Worker();
  // Runs what was handed over, then leaves the apartment and ends.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `task` on the worker and returns once it has run.
  void Run(const std::function<void()>& task);
  // Hands `task` to the worker and returns at once; what is handed over
  // later runs after it.
  void Post(std::function<void()> task);

 private:
  // Queues `task`; its ticket.
  size_t Hand(std::function<void()> task);
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  size_t finished_ = 0;
  size_t handed_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace twain_ds
