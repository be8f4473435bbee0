// SCSI scanners put behind the layer by this process (InProcessScsiTarget).
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "scsi_scanner_backend.h"

namespace platform {
namespace {

// A scanner node's number or an ASPI target's address.
using Where = std::variant<unsigned, AspiAddress>;

struct Entry {
  Where where;
  InProcessScsiTarget::Opener open;
};

// Keyed by ids that only grow from 1, so an id is never reused. Two entries may share an address:
// both are then listed, and open_at takes the one added first, which comes first in map order.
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
    for (const auto& [id, entry] : entries_) {
      if (const unsigned* node = std::get_if<unsigned>(&entry.where)) nodes.push_back(*node);
    }
  }

  void list_aspi(std::vector<AspiAddress>& targets) override {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      if (const AspiAddress* address = std::get_if<AspiAddress>(&entry.where)) targets.push_back(*address);
    }
  }

  DWORD open(unsigned node, std::unique_ptr<ScsiConnection>& out) override { return open_at(node, out); }
  DWORD open_aspi(AspiAddress address, std::unique_ptr<ScsiConnection>& out) override { return open_at(address, out); }

 private:
  // A variant matches only when it holds the same alternative with an equal value. The entry is
  // copied under the lock, so the opener still runs if its target is destroyed meanwhile. A null
  // connection from the opener answers ERROR_DEVICE_NOT_CONNECTED.
  DWORD open_at(const Where& where, std::unique_ptr<ScsiConnection>& out) {
    // The opener runs without the lock so that it may use the layer.
    std::optional<Entry> found;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, entry] : entries_) {
        if (entry.where != where) continue;
        found = entry;
        break;
      }
    }
    if (!found) return ERROR_FILE_NOT_FOUND;
    out = found->open();
    return out ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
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

detail::ScsiScannerBackend& detail::scsi_in_process_backend() { return backend(); }

// A target can be listed and opened from construction until its destructor removes its id.
InProcessScsiTarget::InProcessScsiTarget(unsigned node, Opener open) : id_(backend().add({node, std::move(open)})) {}

InProcessScsiTarget::InProcessScsiTarget(AspiAddress address, Opener open)
    : id_(backend().add({address, std::move(open)})) {}

// Erasing by id leaves any other target with the same address in place; an id already gone is
// ignored.
InProcessScsiTarget::~InProcessScsiTarget() { backend().remove(id_); }

}  // namespace platform
