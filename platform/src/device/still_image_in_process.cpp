// Devices put behind the layer by this process (InProcessDevice).
#include <atomic>
#include <map>
#include <mutex>

#include "platform/device/usb_interface_path.h"
#include "still_image_backend.h"

namespace platform {
namespace {

// One registration: the path the device is listed and opened under, the callback that makes its
// connection, and an optional presence test. An empty presence test means the device is always
// listed.
struct Entry {
  std::string path;
  InProcessDevice::Opener open;
  InProcessDevice::Presence present;
};

class InProcessBackend final : public detail::StillImageBackend {
 public:
  uint64_t add(Entry entry) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only count up, so a destructor's remove can never take away another
    // device's entry, even when two devices share a path.
    uint64_t id = ++next_id_;
    entries_.emplace(id, std::move(entry));
    return id;
  }

  void remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }

  void list(std::vector<detail::ListedInterface>& devices) override {
    for (const Entry& entry : snapshot()) {
      // Devices whose presence test returns false are left out. Listed interfaces carry no device
      // version (nullopt).
      if (!entry.present || entry.present()) devices.push_back({entry.path, std::nullopt});
    }
  }

  DWORD open(std::string_view path, std::unique_ptr<DeviceConnection>& out) override {
    for (const Entry& entry : snapshot()) {
      // The first entry with a matching path decides the result. If its opener returns null the
      // result is ERROR_DEVICE_NOT_CONNECTED, and later entries with the same path are not tried.
      if (!same_interface_path(entry.path, path)) continue;
      out = entry.open();
      return out ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
    }
    return ERROR_FILE_NOT_FOUND;
  }

 private:
  // Callbacks run without the lock so that they may use the layer.
  std::vector<Entry> snapshot() {
    std::lock_guard lock(mutex_);
    std::vector<Entry> entries;
    // Each entry is copied, so its callbacks can still run after the lock is released, even if the
    // device is removed in the meantime.
    for (const auto& [id, entry] : entries_) entries.push_back(entry);
    return entries;
  }

  std::mutex mutex_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, Entry> entries_;
};

InProcessBackend& backend() {
  static InProcessBackend instance;
  return instance;
}

}  // namespace

detail::StillImageBackend& detail::in_process_backend() { return backend(); }

// Registers with the process-wide backend. The device is listed until its destructor removes it by
// id.
InProcessDevice::InProcessDevice(std::string interface_path, Opener open, Presence present)
    : path_(std::move(interface_path)), id_(backend().add({path_, std::move(open), std::move(present)})) {}

InProcessDevice::~InProcessDevice() { backend().remove(id_); }

}  // namespace platform
