/*
 * Keeps a process-wide list of open device objects that owns each through unique_ptr. The handles
 * given to callers are the raw object pointers, matched against the entries. An entry's in_use
 * mark gives one caller at a time use of an object through LockScannerClass and
 * UnlockScannerClass, and its reading mark lets CancelRunningRead act only during a Read. Every
 * operation runs under the registry mutex, and closing an object is done under it too.
 */
#include "lld/device_registry.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "lld/function_trace.h"
#include "lld/lld_api_log.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"

namespace lld {
namespace {

struct Entry {
  std::unique_ptr<CScannerLLD> device;
  bool in_use = false;
  bool reading = false;  // the in-use mark is a Read's
};

struct Registry {
  std::mutex lock;
  std::list<Entry> entries;
};

// Made on first use and never destroyed by a static destructor: at process
// exit the registry outlives the destructors of the library's other objects,
// so that the exit can give back the semaphore counts.
Registry* g_lst_Devices = nullptr;
std::once_flag g_registry_once;

Registry& Devices() {
  // call_once makes the first use from any thread create the registry exactly once.
  std::call_once(g_registry_once, [] { g_lst_Devices = new Registry; });
  return *g_lst_Devices;
}

}  // namespace

CScannerLLD* RegisterDevice(std::unique_ptr<CScannerLLD> device) {
  Registry& registry = Devices();
  std::lock_guard lock(registry.lock);
  // The new entry is already marked in use, so the opening caller holds it until
  // UnlockScannerClass.
  return registry.entries.emplace_back(Entry{std::move(device), true}).device.get();
}

// A null handle and a handle not in the list both give LLD_E_INVALID_HANDLE, and an entry already
// in use gives LLD_E_IN_USE. result is assigned on each return so the trace records the outcome.
DWORD LockScannerClass(void* handle, CScannerLLD** device, bool reading) {
  DWORD result = 0;
  CFuncTraceHolder trace;
  StartTrace(trace, ApiLog(), u"LockScannerClass", &result, u"pvDevHandle = 0x%X, pLLD = 0x%X", Low32(handle),
             Low32(*device));
  if (!handle) {
    LogError(ApiLog(), u"LockScannerClass failed because pvDevHandle or  g_lst_Devices is empty= NULL");
    return result = LLD_E_INVALID_HANDLE;
  }
  Registry& registry = Devices();
  std::lock_guard lock(registry.lock);
  for (Entry& entry : registry.entries) {
    if (entry.device.get() != handle) continue;
    if (entry.in_use) {
      LogError(ApiLog(), u"LockScannerClass failed because device is used by other program");
      return result = LLD_E_IN_USE;
    }
    entry.in_use = true;
    entry.reading = reading;
    *device = entry.device.get();
    return result = 0;
  }
  return result = LLD_E_INVALID_HANDLE;
}

DWORD CancelRunningRead(void* handle, std::u16string& reply) {
  Registry& registry = Devices();
  std::lock_guard lock(registry.lock);
  for (Entry& entry : registry.entries) {
    if (entry.device.get() != handle) continue;
    // Acts only while the entry is held by a Read; otherwise it answers LLD_E_IN_USE.
    if (!entry.in_use || !entry.reading) return LLD_E_IN_USE;
    // The registry's lock keeps the object (and so the command driver) alive
    // for the call: a close needs it.
    entry.device->CancelRunningRead();
    reply = GetLastError(entry.device.get(), 0);
    return 0;
  }
  return LLD_E_INVALID_HANDLE;
}

// Matches by object pointer and clears both marks, whoever set them.
DWORD UnlockScannerClass(CScannerLLD* device) {
  DWORD result = 0;
  CFuncTraceHolder trace;
  StartTrace(trace, ApiLog(), u"UnlockScannerClass", &result, u"pLLD = 0x%X", Low32(device));
  Registry& registry = Devices();
  std::lock_guard lock(registry.lock);
  for (Entry& entry : registry.entries) {
    if (entry.device.get() == device) {
      entry.in_use = entry.reading = false;
      return result = 0;
    }
  }
  LogError(ApiLog(), u"UnlockScannerClass failed because pLLD is not in the g_lst_Devices");
  return result = LLD_E_INVALID_HANDLE;
}

// The scanner is closed and its entry erased under the lock, which destroys the object. now_empty
// is reported even when the handle is unknown.
DWORD UnregisterDevice(void* handle, bool& now_empty) {
  Registry& registry = Devices();
  std::lock_guard lock(registry.lock);
  const auto it = std::find_if(registry.entries.begin(), registry.entries.end(),
                               [handle](const Entry& entry) { return entry.device.get() == handle; });
  DWORD result = LLD_E_INVALID_HANDLE;
  if (it != registry.entries.end()) {
    it->device->CloseScanner();
    registry.entries.erase(it);
    result = 0;
  }
  now_empty = registry.entries.empty();
  return result;
}

bool RegistryEmpty() {
  Registry& registry = Devices();
  std::lock_guard lock(registry.lock);
  return registry.entries.empty();
}

// Does nothing if the registry was never made. Outside process exit, every object is closed, the
// list is cleared and the registry is freed.
void CloseAllDevices(bool process_exit) {
  if (!g_lst_Devices) return;
  if (process_exit) {
    // Other threads may still run: the lock is not waited for, and only the
    // counts are given back.
    std::unique_lock lock(g_lst_Devices->lock, std::try_to_lock);
    // If another thread holds the lock at exit, no count is given back.
    if (!lock.owns_lock()) return;
    for (Entry& entry : g_lst_Devices->entries) entry.device->ReleaseDeviceSemaphore();
    return;
  }
  {
    std::lock_guard lock(g_lst_Devices->lock);
    for (Entry& entry : g_lst_Devices->entries) entry.device->CloseScanner();
    g_lst_Devices->entries.clear();
  }
  delete g_lst_Devices;
  g_lst_Devices = nullptr;
}

// The library's own text for the code is used first, then the device's text; with no device the
// unknown-code text is used.
std::u16string GetLastError(CScannerLLD* device, DWORD code) {
  DWORD result = code;
  CFuncTraceHolder trace;
  StartTrace(trace, ApiLog(), u"GetLastError", &result, u"pLLD = 0x%X, error = %d", Low32(device),
             static_cast<int>(code));
  if (const char16_t* text = LLDErrorText(code)) return ResultDocument(code, text);
  return ResultDocument(code, device ? device->GetLastErrorString(code) : kUnknownErrorCodeText);
}

}  // namespace lld
