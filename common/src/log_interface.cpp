/*
 * Holds the process-wide logging state: a registry of feature flag words by name, a list of every
 * live holder, and the module's own holder. A CLogInterfacePtr publishes its log object through
 * two slots. Lease counts a use on the current slot, and Reset switches slots and waits until the
 * old slot's uses drain before clearing it, so a leased object is never withdrawn mid-use.
 * LeaseLogObject goes from a bare object pointer to a lease by searching the holder list.
 */
#include "common/log_interface.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <utility>

#include "platform/process.h"
#include "platform/wformat.h"

namespace {

// The registry lives for the whole process (never destroyed), so a flag-word
// pointer stays valid also for threads that outlast static destruction.
struct FeatureFlagRegistry {
  std::mutex mutex;
  std::map<std::u16string, FeatureFlagWord> words;  // node-based: addresses never move
  std::vector<std::u16string> names;                // in order of first registration
};

// A reference to the pointer is returned so ReleaseModuleLogState can delete the registry and null
// the pointer.
FeatureFlagRegistry*& registry_slot() {
  static auto* instance = new FeatureFlagRegistry;
  return instance;
}
FeatureFlagRegistry& registry() { return *registry_slot(); }

// Every live holder, so that a bare log object can be matched to the holder
// that publishes it.
struct HolderList {
  std::mutex mutex;
  std::vector<CLogInterfacePtr*> holders;
};

HolderList*& holder_list_slot() {
  static auto* instance = new HolderList;
  return instance;
}
HolderList& holder_list() { return *holder_list_slot(); }

CLogInterfacePtr*& module_holder_slot() {
  static auto* holder = new CLogInterfacePtr;
  return holder;
}

// fetch_sub returns the previous count, so 1 means this was the last use, and a Reset waiting on
// the slot is woken.
void release_slot(log_detail::LogSlot* slot) {
  if (slot->uses.fetch_sub(1) == 1) slot->uses.notify_all();
}

}  // namespace

FeatureFlagWord* CLogInterface::LookupFeatureFlag(std::u16string feature) { return RegisterFeatureFlag(feature); }

CLogLease::CLogLease(CLogLease&& other) noexcept : slot_(other.slot_), object_(other.object_) {
  other.slot_ = nullptr;
  other.object_ = nullptr;
}

// The slot this lease already holds is released before the other lease's slot is taken over.
CLogLease& CLogLease::operator=(CLogLease&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, nullptr);
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

void CLogLease::release() {
  if (slot_ != nullptr) release_slot(slot_);
  slot_ = nullptr;
  object_ = nullptr;
}

// Registering here and removing in the destructor keep the list equal to the set of live holders.
CLogInterfacePtr::CLogInterfacePtr() {
  auto& list = holder_list();
  std::lock_guard lock(list.mutex);
  list.holders.push_back(this);
}

CLogInterfacePtr::~CLogInterfacePtr() {
  auto& list = holder_list();
  std::lock_guard lock(list.mutex);
  std::erase(list.holders, this);
}

CLogLease CLogInterfacePtr::Lease() const {
  for (;;) {
    log_detail::LogSlot* slot = current_.load();
    slot->uses.fetch_add(1);
    // Counted on the slot that is still current: Reset cannot have drained
    // it without seeing this use.
    if (current_.load() == slot) {
      CLogInterface* object = slot->object.load();
      // A slot with no object gives an empty lease, after the use it counted is undone.
      if (object == nullptr) {
        release_slot(slot);
        return {};
      }
      return CLogLease(slot, object);
    }
    // The current slot changed between the load and the count, so the use is undone and the loop
    // retries.
    release_slot(slot);
  }
}

void CLogInterfacePtr::Reset(CLogInterface* object) {
  // reset_mutex_ serialises resets, so two slots are enough: one current and one draining.
  std::lock_guard lock(reset_mutex_);
  log_detail::LogSlot* old = current_.load();
  // The slots alternate: a reset while slot 0 is current publishes through slot 1, and the next
  // one goes back to slot 0.
  log_detail::LogSlot* next = old == &slots_[0] ? &slots_[1] : &slots_[0];
  next->object.store(object);
  current_.store(next);
  // wait blocks while the count still equals uses, so the loop ends only at zero; a thread that
  // holds a lease on this holder must not call Reset, because its own use would never drain.
  for (int uses = old->uses.load(); uses != 0; uses = old->uses.load()) old->uses.wait(uses);
  old->object.store(nullptr);
}

CLogInterfacePtr* GetModuleLogHolder() { return module_holder_slot(); }

void ReleaseModuleLogState() {
  // The holder leaves the list as it goes, so it goes first.
  delete std::exchange(module_holder_slot(), nullptr);
  delete std::exchange(holder_list_slot(), nullptr);
  delete std::exchange(registry_slot(), nullptr);
}

void ClearLogObjectPtr(std::atomic<CLogInterfacePtr*>& holder_copy) { holder_copy.store(nullptr); }

// The list mutex is held while leasing, so no holder can be destroyed during the search.
CLogLease LeaseLogObject(CLogInterface* object) {
  if (object == nullptr) return {};
  auto& list = holder_list();
  std::lock_guard lock(list.mutex);
  for (CLogInterfacePtr* holder : list.holders) {
    if (holder->Get() != object) continue;
    CLogLease lease = holder->Lease();
    // Reset may have replaced the object between Get and Lease, so the leased object is compared
    // once more.
    if (lease.get() == object) return lease;
  }
  return {};
}

FeatureFlagWord* RegisterFeatureFlag(const std::u16string& feature) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // A new name gets a zeroed word; repeating a name returns the same word's address.
  auto [it, inserted] = reg.words.try_emplace(feature, 0u);
  if (inserted) reg.names.push_back(feature);
  return &it->second;
}

std::vector<std::u16string> CopyFeatureNames() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.names;
}

std::u16string FormatTimestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  // floor rounds toward earlier times, so the milliseconds stay between 0 and 999: a time 1.5 s
  // before the epoch gives -2 s and 500 ms.
  const auto whole_seconds = floor<seconds>(since_epoch);
  const std::time_t seconds = whole_seconds.count();
  const int millis = static_cast<int>(duration_cast<milliseconds>(since_epoch - whole_seconds).count());
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // The stamp uses local time, whereas data file names built by the log client use UTC.
  return platform::format_wide_c(u"%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
}

std::u16string GetTimestamp() { return FormatTimestamp(std::chrono::system_clock::now()); }

void GetTimestamp(CLogInterface* /*log_object*/, std::u16string& out) { out = GetTimestamp(); }

std::u16string FormatStringV(const char16_t* format, va_list args) {
  if (format == nullptr) return {};
  return platform::vformat_wide(platform::FormatLocale::current, format, args);
}

std::u16string FormatString(CLogInterface* /*log_object*/, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = FormatStringV(format, args);
  va_end(args);
  return text;
}

DWORD CurrentLogProcessId() { return platform::current_process_id(); }
DWORD CurrentLogThreadId() { return platform::current_thread_id(); }
