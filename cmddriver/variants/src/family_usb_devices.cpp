#include "cmddriver/variants/family_usb_devices.h"

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"

namespace cmddriver {

bool FamilyUsbDevices::select(const DevInfo& wanted) {
  for (DWORD i = 0; i < cache_.count(); ++i) {
    if (!same_usb_device(cache_.entries()[i].devInfo, wanted)) continue;
    CPlatform* platform = GetPlatform();
    platform->CloseAllHandles(&selected_);
    selected_ = cache_.entries()[i];
    if (!platform->CanOpenUSBDevice(&selected_)) return false;
    platform->GetUSBDevicePath(&selected_, gCurrentDevicePath);
    return true;
  }
  return false;
}

BOOL FamilyUsbDevices::Reset() {
  GetPlatform()->CloseAllHandles(&selected_);
  // The selected record's serial keeps the session on the same unit when
  // two of one model are attached.
  const DevInfo wanted = selected_.devInfo;
  const BOOL result = select(wanted) ? TRUE : FALSE;
  DebugPrint(13, "%s::Reset() = %d", transport_, result);
  return result;
}

void FamilyUsbDevices::release() {
  if (CPlatform* platform = GetPlatform()) platform->CloseAllHandles(&selected_);
  cache_.replace(nullptr, 0);
}

}  // namespace cmddriver
