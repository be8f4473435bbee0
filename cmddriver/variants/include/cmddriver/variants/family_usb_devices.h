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

#include "cmddriver/platform_object.h"
#include "cmddriver/usb_cache.h"
#include "platform/types.h"

namespace cmddriver {

class FamilyUsbDevices {
 public:
  // `transport` names the reset's log line ("<transport>::Reset() = %d").
  explicit constexpr FamilyUsbDevices(const char* transport) : transport_(transport) {}

  UsbDeviceCache& cache() { return cache_; }
  DeviceListEntry* selected() { return &selected_; }

  // Makes the first cached record that stands for `wanted` (ids, and serial
  // when it names one) the selected record, test-opens it and puts its path
  // into gCurrentDevicePath. False when there is none or it cannot be opened.
  bool select(const DevInfo& wanted);
  // Closes the selected record's handles and selects the cached record with
  // its ids and serial again (no probe, no access control). Logged at 13.
  BOOL Reset();
  // Closes every handle of the selected record and empties the cache.
  void release();

 private:
  const char* transport_;
  UsbDeviceCache cache_;
  DeviceListEntry selected_{};
};

}  // namespace cmddriver
