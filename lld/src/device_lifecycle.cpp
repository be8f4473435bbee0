/*
 * Opens and closes device objects for the API and starts the diagnostic sink around them. Each
 * open starts the sink and counts itself as under way. A close stops the sink only when no open is
 * under way and the registry is empty, and it checks both under one mutex, so the sink is not
 * stopped while another open is starting.
 */
#include "lld/device_lifecycle.h"

#include <cstring>
#include <mutex>

#include "common/diag_sink.h"
#include "lld/device_registry.h"
#include "lld/lld_api_log.h"
#include "lld/lld_error.h"
#include "lld/scanner_enum.h"

namespace lld {
namespace {

constexpr size_t kHandleSize = sizeof(void*);
// The handle goes to the caller as the raw bytes of the object pointer, so the output buffer is
// sized to a pointer, which must be 8 bytes.
static_assert(kHandleSize == 8);

// Serialises the sink's starts and stops with the count of opens under way.
std::mutex g_sink_lock;
int g_opens_under_way = 0;

void BeginOpen() {
  std::lock_guard lock(g_sink_lock);
  ++g_opens_under_way;
  StartDiagSink(u"Halvorn", u"MK900");
  // The API log client binds to the sink's log object afresh.
  ApiLog().SetLogObject2(GetModuleLogHolder());
}

void EndOpen() {
  std::lock_guard lock(g_sink_lock);
  --g_opens_under_way;
}

void StopSinkWhenIdle() {
  std::lock_guard lock(g_sink_lock);
  if (g_opens_under_way == 0 && RegistryEmpty()) StopDiagSink();
}

}  // namespace

// Every path is bracketed by BeginOpen and EndOpen. The output is zeroed and its size set to 0
// before any device work, so a failed open hands back no handle. On success the registered
// pointer's 8 bytes are written and the size is set to 8.
DWORD OpenDevice(BSTR path, BYTE* pOut, size_t* pstOutBuffSize, void** opened) {
  BeginOpen();
  DWORD result = 0;
  if (*pstOutBuffSize < kHandleSize) {
    result = LLD_E_INVALID_PARAM;
  } else {
    std::memset(pOut, 0, kHandleSize);
    *pstOutBuffSize = 0;
    const std::u16string device_path(platform::bstr_view(path));
    if (!IsDeviceOn(device_path)) {
      result = LLD_E_NO_CONNECTION;
    } else {
      auto device = std::make_unique<CScannerLLD>(device_path);
      result = device->OpenScanner();
      if (result == 0) {
        // The registry takes ownership; its entry starts marked as in use.
        CScannerLLD* registered = RegisterDevice(std::move(device));
        std::memcpy(pOut, &registered, kHandleSize);
        *pstOutBuffSize = kHandleSize;
        *opened = registered;
      }
    }
  }
  EndOpen();
  return result;
}

DWORD CloseDevice(void* handle) {
  bool now_empty = false;
  const DWORD result = UnregisterDevice(handle, now_empty);
  // Only a close that left the registry empty tries to stop the sink.
  if (now_empty) StopSinkWhenIdle();
  return result;
}

}  // namespace lld
