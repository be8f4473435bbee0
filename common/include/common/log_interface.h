// The log object that receives finished log lines, the module-wide holder
// through which every logging class reaches it, the process-wide registry of
// feature flag words, and the two text routines every log line uses.
//
// One log line, in this order: test the feature's flag word for the level's
// bit; take the log object from the holder (stop when there is none); format
// the message; take GetTimestamp(); call Log(level, pid, tid, timestamp,
// feature, message).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/types.h"

// Level of a log line; a level is on for a feature when its bit is set in the
// feature's flag word. Other values pass through where a class is an argument.
enum LogEntryClass : uint32_t {
  LogEntryError = 1,
  LogEntryWarning = 2,
  LogEntryInfo = 4,  // also function entry and exit traces
};

// A feature's 32-bit flag word. Its address never changes while the process
// runs; readers load it without a lock (relaxed), the sink stores it whole.
using FeatureFlagWord = std::atomic<uint32_t>;

class CLogInterface {
 public:
  CLogInterface() = default;
  virtual ~CLogInterface() = default;
  CLogInterface(const CLogInterface&) = delete;
  CLogInterface& operator=(const CLogInterface&) = delete;

  // Delivers one finished line.
  virtual void Log(DWORD level, DWORD process_id, DWORD thread_id, const std::u16string& timestamp,
                   const std::u16string& feature, const std::u16string& message) = 0;
  // The feature's flag word in the registry; by default RegisterFeatureFlag.
  virtual FeatureFlagWord* LookupFeatureFlag(std::u16string feature);
};

namespace log_detail {
// One publication of a holder: the object and the number of leases on it.
struct LogSlot {
  std::atomic<CLogInterface*> object{nullptr};
  std::atomic<int> uses{0};
};
}  // namespace log_detail

// A counted use of the log object published in a holder. While a lease
// lives, the holder's Reset waits, so the object stays alive for the length
// of the call made through it. Empty when the holder held nothing.
class CLogLease {
 public:
  CLogLease() = default;
  ~CLogLease() { release(); }
  CLogLease(CLogLease&& other) noexcept;
  CLogLease& operator=(CLogLease&& other) noexcept;
  CLogLease(const CLogLease&) = delete;
  CLogLease& operator=(const CLogLease&) = delete;

  CLogInterface* get() const { return object_; }
  CLogInterface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  friend class CLogInterfacePtr;
  CLogLease(log_detail::LogSlot* slot, CLogInterface* object) : slot_(slot), object_(object) {}
  void release();

  log_detail::LogSlot* slot_ = nullptr;
  CLogInterface* object_ = nullptr;
};

// Holder of the log object. Log-client objects keep a pointer to a holder, so
// one Reset switches logging on or off for every object that uses it.
class CLogInterfacePtr {
 public:
  CLogInterfacePtr();
  ~CLogInterfacePtr();
  CLogInterfacePtr(const CLogInterfacePtr&) = delete;
  CLogInterfacePtr& operator=(const CLogInterfacePtr&) = delete;

  // The current object, for a null test; call through Lease().
  CLogInterface* Get() const { return current_.load()->object.load(); }
  // A counted use of the current object (empty when there is none).
  CLogLease Lease() const;
  // Publishes `object` (or nothing). Returns once every lease on the
  // previous object has ended, so the caller may then destroy it. Leases
  // taken meanwhile see the new object, so the wait always ends.
  void Reset(CLogInterface* object);

 private:
  // Two publications alternate: Reset fills the idle one, switches, and
  // drains the old one.
  mutable log_detail::LogSlot slots_[2];
  std::atomic<log_detail::LogSlot*> current_{&slots_[0]};
  std::mutex reset_mutex_;
};

// The module-wide holder: null at load, set and cleared only by the
// diagnostics sink.
CLogInterfacePtr* GetModuleLogHolder();
// Frees the module's logging state: its holder, the list of holders and the
// feature flag registry, which otherwise live until the process ends (also
// for threads that outlast static destruction). Only for a library that is
// unloaded, from its unload hook, when none of its threads runs and none of
// its logging objects is left: nothing of the state may be used afterwards.
void ReleaseModuleLogState();
// Drops a logging object's copy of a holder address (at the object's end),
// so that nothing reaches a log object through it any more.
void ClearLogObjectPtr(std::atomic<CLogInterfacePtr*>& holder_copy);

// A lease on `object` from whichever live holder publishes it; empty when no
// holder does any more (the object may be gone). For code that was handed a
// bare log object and keeps it across calls, such as the function trace.
CLogLease LeaseLogObject(CLogInterface* object);

// The feature's flag word, registered with the value 0 on first use. Names
// are case-sensitive; the same name always gives the same address.
FeatureFlagWord* RegisterFeatureFlag(const std::u16string& feature);
// The registered names in the order of their first registration.
std::vector<std::u16string> CopyFeatureNames();

// Local time as "YYYY-MM-DD hh:mm:ss:mmm".
std::u16string GetTimestamp();
// The same into `out`, replacing what it held; the log object is not used.
void GetTimestamp(CLogInterface* log_object, std::u16string& out);
// The same text for a given instant (seconds and milliseconds of one read).
std::u16string FormatTimestamp(std::chrono::system_clock::time_point when);

// printf-style formatting into a new wide string in the current locale, with
// the wide rules (%s takes a wide string, %hs a narrow one). The log object
// is not used. Empty when the format cannot be formatted.
std::u16string FormatString(CLogInterface* log_object, const char16_t* format, ...);
std::u16string FormatStringV(const char16_t* format, va_list args);

// Process and thread id of the caller as the log line carries them.
DWORD CurrentLogProcessId();
DWORD CurrentLogThreadId();
