/*
 * Enumerates and caches the USB devices of one scanner family and keeps one of them selected for a
 * session. list fills the cache on first use through enumerate, which names each device from the
 * family's device-table row and keeps those that open and pass the family's check; later calls
 * only copy the cache out. select, which Reset and initialize use, finds the cached entry matching
 * a wanted device, reopens it and publishes its path in gCurrentDevicePath, and initialize makes
 * the shared I/O object once. release and forget close the selection's handles and empty the
 * cache, so the next list enumerates again.
 */
#include "cmddriver/variants/family_usb_devices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/device_list.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "mk900/device_table.h"

namespace cmddriver {
namespace {

// Linear scan in which a row must match family, vendor id and product id together; the first such
// row wins.
const mk900::DeviceTableRow* find_row(DWORD family, WORD vendor_id, WORD product_id) {
  for (size_t r = 0; r < mk900::kDeviceTableRows; ++r) {
    const auto& row = mk900::kDeviceTable[r];
    if (row.vendor_id == vendor_id && row.product_id == product_id && row.family == family) return &row;
  }
  return nullptr;
}

// Every device of `family` in the platform's list that opens and passes
// `check`, in the platform's order (malloc'ed).
DeviceListEntry* enumerate(CPlatform* platform, DWORD family, BOOL (*check)(DeviceListEntry*), DWORD& found) {
  found = 0;
  DeviceListEntry* all = nullptr;
  DWORD all_count = 0;
  // The platform allocates the list, and it is freed on both the empty and the full path.
  platform->GetDeviceList(&all, &all_count);
  if (all_count == 0) {
    std::free(all);
    return nullptr;
  }
  // Sized for the whole list, since any number may pass; if calloc fails the loop never runs, and
  // nullptr comes back with found at 0.
  auto* passed = static_cast<DeviceListEntry*>(std::calloc(all_count, sizeof(DeviceListEntry)));
  for (DWORD i = 0; i < all_count && passed != nullptr; ++i) {
    DeviceListEntry& entry = all[i];
    DevInfo& info = entry.devInfo;
    const mk900::DeviceTableRow* row = find_row(family, info.Link.Usb.wVendorID, info.Link.Usb.wProductID);
    // Devices with no row for this family are skipped without being opened.
    if (row == nullptr) continue;
    // The table's vendor and model names replace the platform's before the check, so both check
    // and the cached copy see them.
    copy_record_text(info.szVendorName, row->vendor);
    copy_record_text(info.szModelName, row->model);
    const bool ok = platform->CanOpenUSBDevice(&entry) && check(&entry);
    // Handles are closed whether or not the device passed, before the entry is copied, so cached
    // entries hold none of the probe's handles.
    platform->CloseAllHandles(&entry);
    if (ok) passed[found++] = entry;
  }
  std::free(all);
  return passed;
}

}  // namespace

BOOL FamilyUsbDevices::list(DWORD family, BOOL (*check)(DeviceListEntry*), DevInfoEx** records, DWORD* count) {
  DebugPrint(12, "%s::GetDeviceList in", transport_);
  // Only an empty cache is refilled, so a family with no passing device is enumerated again on
  // every call.
  if (cache_.empty()) {
    DWORD found = 0;
    DeviceListEntry* passed = enumerate(GetPlatform(), family, check, found);
    cache_.replace(passed, found);
  }
  // The result reflects only copying the cache out, not whether any device was found.
  const bool copied = copy_cached_records(cache_.entries(), cache_.count(), records, count);
  DebugPrint(12, "%s::GetDeviceList out, pdwCount = %d", transport_, static_cast<int>(*count));
  return copied ? TRUE : FALSE;
}

// Runs a family's probe steps on one device; steps returns nullptr on success or the name of the
// failed step, which is logged.
BOOL FamilyUsbDevices::check_device(DeviceListEntry* device, const char* tag, const char* (*steps)(DeviceListEntry*)) {
  const DevInfo& info = device->devInfo;
  DebugPrint(12, "CheckPerDevice (0x%04x - 0x%04x)", info.Link.Usb.wVendorID, info.Link.Usb.wProductID);
  CPlatform* platform = GetPlatform();
  // The probe's own access control carries the device's name, as the
  // scanner object's does, so it waits for (or gives way to) a job of any
  // process on this device.
  char path[kPlatformPathSize] = {};
  platform->GetUSBDevicePath(device, path);
  CAccessCtrl access;
  access.InitialAccessCtrl(path);
  const CAccessCtrl::Scope bracket(access, tag);
  // Without the access bracket the device is not opened at all.
  if (!bracket) return FALSE;
  if (!platform->OpenUSBDevice(device)) return FALSE;
  const char* failure = steps(device);
  // Closed before the outcome is judged, so a failed step still releases the device.
  platform->CloseUSBDevice(device);
  if (failure == nullptr) return TRUE;
  DebugPrint(12, "**** CheckPerDevice.%s error ****", failure);
  return FALSE;
}

// Matches only against the cache, so a device must have been listed first; the old selection's
// handles are closed before it is overwritten, and a failing CanOpenUSBDevice leaves the new entry
// selected yet returns false.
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
  // Emptying the cache makes the next list enumerate again.
  cache_.replace(nullptr, 0);
}

CIoObject* FamilyUsbDevices::initialize(const DevInfo& wanted, CIoObject* (*make)()) {
  CIoObject* object = nullptr;
  if (select(wanted)) {
    // Made once and reused for later selections; it is returned only when select succeeds.
    if (object_ == nullptr) object_ = make();
    object = object_;
  }
  DebugPrint(12, "CUSBobject::InitializeDevice out");
  return object;
}

void FamilyUsbDevices::forget(const CIoObject* object) {
  release();
  // Release runs for any object passed, but only this instance's own object is forgotten.
  if (object_ == object) object_ = nullptr;
}

void FamilyUsbDevices::release_all() {
  // With an object alive, cleanup is left to its ReleaseDevice; otherwise handles and cache are
  // dropped here.
  if (object_ != nullptr) {
    object_->ReleaseDevice();
  } else {
    release();
  }
}

// An empty serial changes nothing; otherwise it is stored and appended after a colon to the device
// name, cut to fit the field, so name "X" with serial "123" gives "X:123".
void set_probed_serial(DevInfo& info, std::string_view serial) {
  if (serial.empty()) return;
  copy_record_text(info.szSerialNumber, serial);
  const size_t used = strnlen(info.szDeviceName, sizeof(info.szDeviceName));
  std::snprintf(info.szDeviceName + used, sizeof(info.szDeviceName) - used, ":%s", info.szSerialNumber);
}

}  // namespace cmddriver
