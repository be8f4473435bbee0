// Arrival and removal of still-image devices, for the service: a thread
// watches the run folder (emulators starting, stopping, unplugging) and
// re-lists the devices every second (crashed emulators, in-process devices,
// hardware), and calls back with each change. RAII: the thread ends when the
// object goes; a callback never runs after the destructor returns.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_watch.h"

namespace platform {

struct DeviceChange {
  enum class Kind { arrival, removal };
  Kind kind;
  std::string interface_path;
};

class DeviceMonitor {
 public:
  using Callback = std::function<void(const DeviceChange&)>;
  // Devices present at construction are not reported.
  explicit DeviceMonitor(Callback callback);
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

 private:
  void run();
  std::vector<std::string> list() const;

  Callback callback_;
  FolderWatch watch_;
  std::vector<std::string> known_;
  std::thread thread_;
};

}  // namespace platform
