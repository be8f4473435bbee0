// CScanner::GetScannerObject: picks the selected device out of the device list
// and makes the scanner object of the class that serves its family.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "cmddriver/debug_log.h"
#include "cmddriver/device_list.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/families.h"
#include "cmddriver/io_object.h"
#include "cmddriver/selection.h"

DevInfoEx pSelectedDevice = {};

namespace {

// The factory's object belongs to the library's attach and detach: made by
// GetScannerObject, deleted by ReleaseScannerObject only. A plain pointer,
// so no static destructor deletes it: at process exit that would run before
// the library's detach, after objects the scanner uses in its own
// destruction, and the detach would delete it a second time.
CScanner* g_scanner = nullptr;

bool record_matches(const DevInfo& rec, const cmddriver::Selection& sel) {
  bool match = false;
  if ((sel.link == LINK_USB || sel.link == LINK_USBSCSI) && rec.LinkType == LINK_USB) {
    match = rec.Link.Usb.wVendorID == sel.vendor_id && rec.Link.Usb.wProductID == sel.product_id;
  }
  if (!match && (sel.link == LINK_SCSI || sel.link == LINK_USBSCSI) && rec.LinkType == LINK_SCSI) {
    match = strcasecmp(rec.szModelName, sel.model.c_str()) == 0;
  }
  return match && (sel.serial.empty() || sel.serial == rec.szSerialNumber);
}

}  // namespace

CScanner* CScanner::GetScannerObject() {
  DebugPrint(5, "CScanner::GetScannerObject()");
  std::memset(&pSelectedDevice, 0, sizeof(pSelectedDevice));
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  CIoObject::GetDeviceList(&list, &count, cmddriver::kListAllFound);
  DebugPrint(3, "GetScannerObject.devCount = %d", count);
  const DevInfoEx* taken = nullptr;
  if (gSelectedDevice[0] != '\0') {
    DebugPrint(3, "GetScannerObject.gSelectedDevice = %s", gSelectedDevice);
    const cmddriver::Selection sel = cmddriver::parse_selection(gSelectedDevice);
    for (DWORD i = 0; i < count && taken == nullptr; ++i) {
      if (record_matches(list[i].Info, sel)) taken = &list[i];
    }
  } else {
    for (DWORD i = 0; i < count && taken == nullptr; ++i) {
      if (cmddriver::is_default_device(list[i].Info)) taken = &list[i];
    }
    if (taken != nullptr) {
      std::memcpy(gSelectedDevice, taken->Info.szDeviceName, kSelectedDeviceSize);
      gSelectedDevice[kSelectedDeviceSize - 1] = '\0';
    }
  }
  if (taken != nullptr) {
    DebugPrint(1, "pSelectedDevice.ASICtype=%d, DevName = %s", taken->ASICtype, taken->Info.szDeviceName);
    pSelectedDevice = *taken;
  }
  std::free(list);
  if (g_scanner == nullptr) {
    try {
      g_scanner = cmddriver::make_scanner_for(pSelectedDevice).release();
    } catch (const std::bad_alloc&) {
      return nullptr;
    } catch (const cmddriver::ScannerConstructionError& error) {
      gErrorCode = error.code;
      return nullptr;
    }
  }
  return g_scanner;
}

void CScanner::InstallScannerObject(std::unique_ptr<CScanner> scanner) {
  ReleaseScannerObject();
  g_scanner = scanner.release();
}

void CScanner::ReleaseScannerObject() {
  // The job's threads stop while the object is still whole: once its
  // destructor runs they could no longer call the derived scanner's members.
  if (g_scanner != nullptr) g_scanner->Terminate_Driver();
  delete std::exchange(g_scanner, nullptr);
}
