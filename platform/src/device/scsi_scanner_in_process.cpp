// SCSI scanners put behind the layer by this process (InProcessScsiTarget).
#include <map>
#include <mutex>
#include <optional>

#include "scsi_scanner_backend.h"

namespace platform {
namespace {

struct Entry {
  unsigned node;
  InProcessScsiTarget::Opener open;
};

class InProcessBackend final : public detail::ScsiScannerBackend {
 public:
  uint64_t add(Entry entry) {
    std::lock_guard lock(mutex_);
    const uint64_t id = ++next_id_;
    entries_.emplace(id, std::move(entry));
    return id;
  }

  void remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }

  void list(std::vector<unsigned>& nodes) override {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) nodes.push_back(entry.node);
  }

  DWORD open(unsigned node, std::unique_ptr<ScsiConnection>& out) override {
    // The opener runs without the lock so that it may use the layer.
    std::optional<Entry> found;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, entry] : entries_) {
        if (entry.node != node) continue;
        found = entry;
        break;
      }
    }
    if (!found) return ERROR_FILE_NOT_FOUND;
    out = found->open();
    return out ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
  }

 private:
  std::mutex mutex_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, Entry> entries_;
};

InProcessBackend& backend() {
  static InProcessBackend instance;
  return instance;
}

}  // namespace

detail::ScsiScannerBackend& detail::scsi_in_process_backend() { return backend(); }

InProcessScsiTarget::InProcessScsiTarget(unsigned node, Opener open) : id_(backend().add({node, std::move(open)})) {}

InProcessScsiTarget::~InProcessScsiTarget() { backend().remove(id_); }

}  // namespace platform
