// A USB transport's cache of probed devices: filled by the first
// enumeration of the process and kept until the transport is released. The
// core's USB transport keeps one; the family transports keep their own.
#pragma once

#include "cmddriver/device_record.h"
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

// The probed device `cached` stands for `wanted`: same ids and, when
// `wanted` names a serial number, the same serial number without regard to
// case (two units of one model are told apart by it).
bool same_usb_device(const DevInfo& cached, const DevInfo& wanted);

}  // namespace cmddriver
