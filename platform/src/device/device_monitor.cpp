/*
 * Reports still-image device interfaces that appear or disappear. The constructor takes a sorted
 * snapshot of their paths, then a thread relists on each change in the run folder or after each
 * rescan period, reports paths gone as removals and new paths as arrivals, and keeps the new list.
 * The destructor stops the watch before joining, so the thread's wait returns.
 */
#include "platform/device/device_monitor.h"

#include <algorithm>

#include "platform/device/still_image.h"
#include "platform/system_root.h"

namespace platform {
namespace {
constexpr DWORD kRescanMs = 1000;
}

DeviceMonitor::DeviceMonitor(Callback callback) : callback_(std::move(callback)), watch_(SystemRoot::run_dir()) {
  // Filled before the thread starts, so devices already present are never reported as arrivals.
  known_ = list();
  thread_ = std::thread([this] { run(); });
}

DeviceMonitor::~DeviceMonitor() {
  watch_.stop();
  thread_.join();
}

std::vector<std::string> DeviceMonitor::list() const {
  std::vector<std::string> paths;
  for (auto& device : enumerate_still_image_interfaces()) paths.push_back(std::move(device.path));
  // Sorted so that run() can binary_search both lists.
  std::sort(paths.begin(), paths.end());
  return paths;
}

void DeviceMonitor::run() {
  std::vector<std::string> names;
  // Any change in the run folder, and every rescan period, lists again. A
  // watch that cannot wait could not be stopped either: monitoring ends.
  for (;;) {
    const FolderWatch::Wait result = watch_.wait(names, kRescanMs);
    if (result == FolderWatch::Wait::stopped || result == FolderWatch::Wait::failed) return;
    std::vector<std::string> now = list();
    for (const auto& path : known_) {
      // Removals are reported before arrivals on each pass.
      if (!std::binary_search(now.begin(), now.end(), path)) callback_({DeviceChange::Kind::removal, path});
    }
    for (const auto& path : now) {
      if (!std::binary_search(known_.begin(), known_.end(), path)) callback_({DeviceChange::Kind::arrival, path});
    }
    known_ = std::move(now);
  }
}

}  // namespace platform
