// The USB transport's cache of probed devices: filled by the first
// enumeration of the process and kept until the transport is released.
#pragma once

#include "cmddriver/platform_object.h"
#include "platform/types.h"

namespace cmddriver {

class UsbDeviceCache {
 public:
  UsbDeviceCache() = default;
  UsbDeviceCache(const UsbDeviceCache&) = delete;
  UsbDeviceCache& operator=(const UsbDeviceCache&) = delete;

  const DeviceListEntry* entries() const { return entries_; }
  DWORD count() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Takes a malloc'ed array (or null) in place of the current one.
  void replace(DeviceListEntry* entries, DWORD count);

 private:
  DeviceListEntry* entries_ = nullptr;
  DWORD count_ = 0;
};

UsbDeviceCache& usb_device_cache();

}  // namespace cmddriver
