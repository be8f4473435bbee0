/*
 * Watches one folder through inotify for entries created, deleted, moved in or out, or closed
 * after writing, and lets another thread end a wait through an eventfd. The constructor opens the
 * eventfd first; if inotify or the watch fails, watch_ stays invalid and wait polls only the stop
 * descriptor. wait clears `names`, polls, and on a change drains every queued event into a list of
 * distinct names. Nothing reads the eventfd, so after stop it stays readable and every later wait
 * returns stopped.
 */
#include "platform/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace platform {
namespace {

constexpr uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;

// Reads every queued event and adds the names they carry to `names`.
void drain(int fd, std::vector<std::string>& names) {
  alignas(inotify_event) char buffer[4096];
  // The descriptor is non-blocking, so the loop ends when read fails with EAGAIN once the queue is
  // empty.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) {
        // Building from the C string stops at the first NUL, dropping the padding.
        std::string name(event->name);  // NUL-padded to its record's length
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace

FolderWatch::FolderWatch(const std::filesystem::path& folder) : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!stop_.valid() || !watch.valid() ||
      ::inotify_add_watch(watch.get(), folder.c_str(), kWatchedChanges | IN_ONLYDIR) < 0) {
    set_last_error(win32_error_from_errno(errno));
    return;
  }
  watch_ = std::move(watch);
}

FolderWatch::Wait FolderWatch::wait(std::vector<std::string>& names, DWORD timeout_ms) {
  names.clear();
  if (!stop_.valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return Wait::failed;
  }
  // A wait interrupted by a signal starts its time-out again.
  const int poll_ms = timeout_ms == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(timeout_ms, INT_MAX));
  for (;;) {
    pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {watch_.get(), POLLIN, 0}};
    // Without a watch, only stop or the time-out ends the wait.
    const int ready = ::poll(fds, watch_.valid() ? 2 : 1, poll_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      set_last_error(win32_error_from_errno(errno));
      return Wait::failed;
    }
    if (ready == 0) return Wait::timed_out;
    // Stop is checked first, so it wins when both are ready.
    if (fds[0].revents != 0) return Wait::stopped;
    drain(watch_.get(), names);
    return Wait::changed;
  }
}

void FolderWatch::stop() {
  const uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
}

}  // namespace platform
