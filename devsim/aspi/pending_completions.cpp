#include "pending_completions.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "aspi_targets.h"

namespace wnaspi32 {
namespace {

class Completions {
 public:
  ~Completions() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void add(platform::AspiExecRequest& request, platform::Event done) {
    std::lock_guard lock(mutex_);
    queue_.push_back({&request, std::move(done)});
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    wake_.notify_all();
  }

 private:
  struct Job {
    platform::AspiExecRequest* request;
    platform::Event done;
  };

  // Runs the queue until the library unloads and nothing is left.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      execute(*job.request);
      // The request is the caller's again from here on.
      job.done.set();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

// Made by the first pending request; a plain pointer, so that no static
// destructor of this file runs before or after the unload's stop.
std::mutex g_mutex;
Completions* g_completions = nullptr;

}  // namespace

void complete_later(platform::AspiExecRequest& request, platform::Event done) {
  std::lock_guard lock(g_mutex);
  if (g_completions == nullptr) g_completions = new Completions();
  g_completions->add(request, std::move(done));
}

void stop_completions() {
  std::lock_guard lock(g_mutex);
  delete g_completions;
  g_completions = nullptr;
}

}  // namespace wnaspi32
