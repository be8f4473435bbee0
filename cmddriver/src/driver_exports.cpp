// Exports that work on the driver state: start-up, shut-down, device list,
// selection and status.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cmddriver/aspi_object.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_entry.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/export_guard.h"
#include "cmddriver/families.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/scanner.h"
#include "cmddriver/scsi_object.h"
#include "cmddriver/usb_cache.h"
#include "platform/process.h"

// The error that the status exports report while no scanner object exists; GetDeviceList sets it
// on allocation failure.
std::atomic<DWORD> gErrorCode{0};
DWORD gCtrlState = CTRL_IDLE;
// Holds the name given to SelectDevice, zero-padded; TerminateDriver clears it.
char gSelectedDevice[kSelectedDeviceSize] = {};

namespace cmddriver {

CScanner* g_pScanner = nullptr;

namespace {

void release_scanner() {
  // The global is cleared after the factory releases its object, so no export keeps using it.
  CScanner::ReleaseScannerObject();
  g_pScanner = nullptr;
}

// Steps of InitializeDriver: the factory's object and its Initialize_Driver.
BOOL start_driver() {
  // The log comes first, so every later step can log; the factory object is created after the
  // platform.
  EnsureDebugLog();
  DebugPrint(1, "==> InitializeDriver()");
  GetPlatform();
  g_pScanner = CScanner::GetScannerObject();
  // A null scanner object makes the start fail with 0.
  const BOOL result = g_pScanner != nullptr ? g_pScanner->Initialize_Driver() : 0;
  DebugPrint(1, "<== InitializeDriver() = %d", result);
  return result;
}

}  // namespace

void process_attach() {
  GetPlatform();
  EnsureDebugLog();
  DebugPrint(1, "DLL_ATTACH, CurProcess=%d", platform::current_process_id());
  g_pScanner = nullptr;
}

void process_detach() {
  // Everything the driver holds is released before the log is destroyed, so each step can still
  // log.
  DebugPrint(1, "DLL_DETACH, CurProcess = %d, ScannerInst=0x%08x", platform::current_process_id(), low32(g_pScanner));
  if (g_pScanner != nullptr) release_scanner();
  // Replacing the cache with an empty one drops every cached USB device.
  usb_device_cache().replace(nullptr, 0);
  CSCSIobject::DropDeviceCache();
  CASPIobject::DropDeviceCache();
  release_family_devices();
  ReleasePlatform();
  DebugPrint(1, "DLL_DETACH out");
  DestroyDebugLog();
}

}  // namespace cmddriver

using cmddriver::g_pScanner;
using cmddriver::low32;

BOOL InitializeDriver() {
  return cmddriver::guarded(__func__, [&]() -> BOOL { return cmddriver::start_driver(); });
}

BOOL InitializeScanner() {
  return cmddriver::guarded(__func__, [&]() -> BOOL {
    DebugPrint(1, "==> InitializeScanner()");
    BOOL result = FALSE;
    // The driver is started on demand; start_driver succeeds only with a scanner object, so the
    // call below has one.
    if (g_pScanner != nullptr) {
      result = g_pScanner->Initialize_Scanner();
    } else if (cmddriver::start_driver()) {
      result = g_pScanner->Initialize_Scanner();
    }
    DebugPrint(1, "<== InitializeScanner() = %d", result);
    return result;
  });
}

BOOL TerminateDriver() {
  return cmddriver::guarded(__func__, [&]() -> BOOL {
    DebugPrint(1, "==> TerminateDriver()");
    if (g_pScanner != nullptr) cmddriver::release_scanner();
    // The selection is cleared, so the next start uses no named device.
    std::memset(gSelectedDevice, 0, sizeof(gSelectedDevice));
    ReleasePlatform();
    DebugPrint(1, "<== TerminateDriver()");
    return TRUE;
  });
}

BOOL GetScannerStatus(BYTE*, BYTE*, BYTE*, BYTE* pStatus) {
  return cmddriver::guarded(__func__, [&]() -> BOOL {
    if (!cmddriver::record_given(pStatus)) return FALSE;
    // Values above 255 do not fit the byte and are reported as kErrNotSupported.
    const DWORD value = g_pScanner != nullptr ? g_pScanner->Get_Current_Error() : gErrorCode.load();
    *pStatus = value > 255 ? static_cast<BYTE>(kErrNotSupported) : static_cast<BYTE>(value);
    DebugPrint(1, "GetScannerStatus = %d", *pStatus);
    return TRUE;
  });
}

BOOL GetScannerStatusEx(void*, void*, void*, DWORD* pStatus) {
  return cmddriver::guarded(__func__, [&]() -> BOOL {
    if (!cmddriver::record_given(pStatus)) return FALSE;
    *pStatus = g_pScanner != nullptr ? g_pScanner->Get_Current_Error() : gErrorCode.load();
    DebugPrint(1, "GetScannerStatusEx = %d", *pStatus);
    return TRUE;
  });
}

BOOL GetDeviceList(DevInfo** ppDevInfo, DWORD* pdwCount, DWORD dwFlag) {
  return cmddriver::guarded(__func__, [&]() -> BOOL {
    if (!cmddriver::record_given(ppDevInfo) || !cmddriver::record_given(pdwCount)) return FALSE;
    DebugPrint(1, "==> GetDeviceList, dwFlag = %d, ppDevInfo = 0x%08x, *pDev=0x%08x", dwFlag, low32(ppDevInfo),
               low32(*ppDevInfo));
    GetPlatform();
    EnsureDebugLog();
    DevInfoEx* records = nullptr;
    DWORD count = 0;
    // The outputs are reset after this call, so they are null and 0 on every failure path.
    const BOOL listed = CIoObject::GetDeviceList(&records, &count, dwFlag);
    *ppDevInfo = nullptr;
    *pdwCount = 0;
    BOOL result = TRUE;
    if (!listed) {
      gErrorCode = kErrNoMemory;
      result = FALSE;
    } else if (count != 0) {
      // The caller receives plain DevInfo records in a malloc array and releases it with
      // DestroyDeviceList.
      auto* list = static_cast<DevInfo*>(std::malloc(sizeof(DevInfo) * count));
      if (list == nullptr) {
        gErrorCode = kErrNoMemory;
        result = FALSE;
      } else {
        for (DWORD i = 0; i < count; ++i) {
          list[i] = records[i].Info;
          DebugPrint(1, "%2d. devinfo.szDeviceName   = %s", i, list[i].szDeviceName);
          DebugPrint(1, "    devinfo.szVendorName   = %s", list[i].szVendorName);
          DebugPrint(1, "    devinfo.szModelName    = %s", list[i].szModelName);
          DebugPrint(1, "    devinfo.szSerialNumber = %s", list[i].szSerialNumber);
          DebugPrint(1, "    devinfo.LinkType       = %d", list[i].LinkType);
          DebugPrint(1, "    devinfo.ScannerType    = 0x%02x", list[i].ScannerType);
        }
        *ppDevInfo = list;
        *pdwCount = count;
      }
    }
    // The merged array is freed on every path, including the failure ones.
    std::free(records);
    DebugPrint(1, "<== GetDeviceList, pdwCount=%d, *pDev=0x%08x", *pdwCount, low32(*ppDevInfo));
    return result;
  });
}

BOOL DestroyDeviceList(DevInfo* pDeviceInformation) {
  return cmddriver::guarded(__func__, [&]() -> BOOL {
    DebugPrint(1, "==> DestroyDeviceList, pDeviceInformation = 0x%08x", low32(pDeviceInformation));
    // free accepts null, so a null argument still succeeds.
    std::free(pDeviceInformation);
    DebugPrint(1, "<== DestroyDeviceList");
    return TRUE;
  });
}

BOOL SelectDevice(const char* name) {
  return cmddriver::guarded(__func__, [&]() -> BOOL {
    DebugPrint(1, "==> SelectDevice = %s", name != nullptr ? name : "");
    if (!cmddriver::record_given(name)) {
      DebugPrint(1, "<== SelectDevice = %d", FALSE);
      return FALSE;
    }
    // A name that does not fit the selection buffer is refused; the current
    // selection stays in force.
    const size_t length = strnlen(name, kSelectedDeviceSize);
    if (length >= kSelectedDeviceSize) {
      DebugPrint(1, "<== SelectDevice = %d", FALSE);
      return FALSE;
    }
    char previous[kSelectedDeviceSize];
    std::memcpy(previous, gSelectedDevice, sizeof(previous));
    std::memset(gSelectedDevice, 0, sizeof(gSelectedDevice));
    std::memcpy(gSelectedDevice, name, length);
    BOOL result = TRUE;
    // Without a scanner object, the name is only stored and takes effect at the next start.
    if (g_pScanner != nullptr) {
      cmddriver::release_scanner();
      g_pScanner = CScanner::GetScannerObject();
      if (g_pScanner != nullptr) result = g_pScanner->Initialize_Driver();
      // The result stays FALSE even when the previous device starts again.
      if (!result) {
        // Back to the previous device, started again.
        cmddriver::release_scanner();
        std::memcpy(gSelectedDevice, previous, sizeof(gSelectedDevice));
        g_pScanner = CScanner::GetScannerObject();
        if (g_pScanner != nullptr) g_pScanner->Initialize_Driver();
      }
    }
    DebugPrint(1, "<== SelectDevice = %d", result);
    return result;
  });
}

BOOL GetOperatingDeviceName(char* buffer, DWORD size) {
  return cmddriver::guarded(__func__, [&]() -> BOOL {
    if (!cmddriver::buffer_given(buffer, size)) return FALSE;
    // Exactly `size` bytes are written: the name's head, zero-padded, with no
    // terminator when the name is as long as the buffer or longer.
    if (size == 0) return TRUE;
    std::memset(buffer, 0, size);
    std::memcpy(buffer, gSelectedDevice, std::min<size_t>(size, kSelectedDeviceSize));
    return TRUE;
  });
}
