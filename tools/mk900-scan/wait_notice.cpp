/*
 * Prints a waiting notice from a thread that waits up to a second on a condition variable; the
 * destructor sets done_ and joins, so a wait that ends sooner prints nothing.
 */
#include "wait_notice.h"

#include <unistd.h>

#include <chrono>

namespace scantool {
namespace {
constexpr auto kQuietWait = std::chrono::seconds(1);
}

WaitNotice::WaitNotice(std::FILE* stream, std::string text) {
  // Not a terminal: no thread starts, and the destructor finds nothing to join.
  if (::isatty(::fileno(stream)) != 1) return;
  thread_ = std::thread([this, stream, text = std::move(text)] {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, kQuietWait, [this] { return done_; })) {
      std::fprintf(stream, "mk900-scan: %s\n", text.c_str());
    }
  });
}

WaitNotice::~WaitNotice() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace scantool
