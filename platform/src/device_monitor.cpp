/*
 * Reports still-image interfaces that appear and disappear by rescanning. A background thread
 * takes a new sorted list of interface paths every kRescanMs, or sooner when inotify sees a file
 * written, moved or deleted in the run directory. It then calls the callback, on that thread, with
 * a removal for each path gone and an arrival for each path new. The first list is taken in the
 * constructor, so devices already present produce no arrival. The destructor stops the thread by
 * writing one byte to a pipe, then joins it.
 */
#include "platform/device_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "platform/still_image.h"
#include "platform/system_root.h"

namespace platform {
namespace {
constexpr int kRescanMs = 1000;
}

DeviceMonitor::DeviceMonitor(Callback callback) : callback_(std::move(callback)) {
  inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Without inotify the thread still rescans on the timer.
  if (inotify_.valid()) {
    ::inotify_add_watch(inotify_.get(), SystemRoot::run_dir().c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
  }
  // Taken before the thread starts, so run() is the only code that touches known_ afterwards.
  known_ = list();
  thread_ = std::thread([this] { run(); });
}

DeviceMonitor::~DeviceMonitor() {
  BYTE wake = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &wake, 1);
  thread_.join();
}

std::vector<std::string> DeviceMonitor::list() const {
  std::vector<std::string> paths;
  for (auto& device : enumerate_still_image_interfaces()) paths.push_back(std::move(device.path));
  std::sort(paths.begin(), paths.end());
  return paths;
}

void DeviceMonitor::run() {
  for (;;) {
    pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    // Without inotify only the wake pipe is polled. A time-out, with rc 0, still leads to a
    // rescan.
    int rc = ::poll(fds, inotify_.valid() ? 2 : 1, kRescanMs);
    if (rc > 0 && fds[0].revents) return;
    if (rc > 0 && fds[1].revents) {
      alignas(inotify_event) char buffer[4096];
      // The descriptor is non-blocking, so this drains every queued event and then stops. Only the
      // wake-up matters, not what the events contain.
      while (::read(inotify_.get(), buffer, sizeof buffer) > 0) {
      }
    }
    std::vector<std::string> now = list();
    for (const auto& path : known_) {
      // Removals are reported before arrivals. binary_search relies on list() returning sorted
      // paths.
      if (!std::binary_search(now.begin(), now.end(), path)) callback_({DeviceChange::Kind::removal, path});
    }
    for (const auto& path : now) {
      if (!std::binary_search(known_.begin(), known_.end(), path)) callback_({DeviceChange::Kind::arrival, path});
    }
    known_ = std::move(now);
  }
}

}  // namespace platform
