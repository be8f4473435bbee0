// The process-wide device state of a family transport with a framing of its
// own: its cache of probed devices (filled by its first enumeration, kept
// until the transport is released) and its selected record, on which every
// platform call of the transport works.
//
// Its reset repairs a lost handle without the core's USB transport, whose
// selected record is empty while a family device is selected, and without
// probing: the failing command's caller already holds the device's access
// control (during a job the process refuses every other bracket), so the
// cached record stands in for a new enumeration.
#pragma once

#include <string_view>

#include "cmddriver/device_record.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/usb_cache.h"
#include "platform/types.h"

class CIoObject;

namespace cmddriver {

class FamilyUsbDevices {
 public:
  // `transport` names the reset's log line ("<transport>::Reset() = %d").
  explicit constexpr FamilyUsbDevices(const char* transport) : transport_(transport) {}

  UsbDeviceCache& cache() { return cache_; }
  DeviceListEntry* selected() { return &selected_; }

  // The family's GetDeviceList: copies of the cached records (logged, as
  // "<transport>::GetDeviceList in" and "... out, pdwCount = %d"). An empty
  // cache is filled first from the platform's list: every device with the
  // ids of a device-table row of `family` (whose names it takes) that opens
  // and passes `check`, in the platform's order.
  BOOL list(DWORD family, BOOL (*check)(DeviceListEntry*), DevInfoEx** records, DWORD* count);
  // The frame of a family's CheckPerDevice: the device opened inside a
  // temporary access control of its path entered as `tag` (refused: not
  // listed), `steps` run on it (the failing step's text or null) and the
  // device closed; a failure is logged and the device not listed.
  static BOOL check_device(DeviceListEntry* device, const char* tag, const char* (*steps)(DeviceListEntry*));

  // Makes the first cached record that stands for `wanted` (ids, and serial
  // when it names one) the selected record, test-opens it and puts its path
  // into gCurrentDevicePath. False when there is none or it cannot be opened.
  bool select(const DevInfo& wanted);
  // Closes the selected record's handles and selects the cached record with
  // its ids and serial again (no probe, no access control). Logged at 13.
  BOOL Reset();
  // Closes every handle of the selected record and empties the cache.
  void release();

  // The family's InitializeDevice: selects `wanted` as select() does and
  // returns the family's one object, made by `make` on first use; null when
  // nothing was selected. Logs "CUSBobject::InitializeDevice out".
  CIoObject* initialize(const DevInfo& wanted, CIoObject* (*make)());
  // The one object's ReleaseDevice: release(), and the object is no longer
  // the family's (the caller deletes it).
  void forget(const CIoObject* object);
  // Ends the family's state: the one object's ReleaseDevice, or release()
  // when there is none.
  void release_all();

 private:
  const char* transport_;
  CIoObject* object_ = nullptr;
  UsbDeviceCache cache_;
  DeviceListEntry selected_{};
};

// Copies `text` into a record's text field (cut to fit, zero-terminated).
template <size_t N>
void copy_record_text(char (&out)[N], std::string_view text) {
  for (size_t i = 0; i < N; ++i) out[i] = i < text.size() && i + 1 < N ? text[i] : '\0';
}

// A probed serial number: the record's szSerialNumber, and ":" and the serial
// after szDeviceName (within its size). Nothing for an empty serial.
void set_probed_serial(DevInfo& info, std::string_view serial);

}  // namespace cmddriver
