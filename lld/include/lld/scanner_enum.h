// Scanner enumeration and the device-present test: two services that look at
// the system rather than at the scanner.
//
// Device interface paths have the still-image form
// "\\?\usb#vid_xxxx&pid_yyyy#<instance>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}".
// The scanner service keeps the named event "Global\QRM_<device part>_ON" set
// while it sees the device attached; the device part is the upper-cased path
// from its first "VID_" up to the class suffix, with every "&" made "_".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/log_client.h"
#include "platform/types.h"

class CScannerEnum : public virtual CLogClientSet {
 public:
  // Vendor id 0xFFFF matches nothing; product id 0xFFFF every product of the vendor.
  static constexpr DWORD kAnyId = 0xFFFF;

  CScannerEnum(DWORD vendor_id, DWORD product_id);

  // Lists the present still-image interfaces that match, in the system's
  // order; true when at least one did.
  bool FindScanners();
  // Whether the path names the vendor ("vid_%04x") and product ("pid_%04x")
  // in lower case (the test is case-sensitive).
  bool IsSupportedDevice(std::u16string_view path) const;
  const std::vector<std::u16string>& GetDevices() const { return m_lstDevices; }

 private:
  std::vector<std::u16string> m_lstDevices;
  DWORD m_dwVendorId;
  DWORD m_dwProductId;
};

// The paths of the attached scanners of the supported model; true when at
// least one was found.
bool ListSupportedDevices(std::vector<std::u16string>& paths);

// The name of the device-present event of a path; empty when the path lacks
// "VID_" or the class suffix (in any case).
std::u16string DevicePresentEventName(std::u16string_view device_path);
// True only when the device-present event of the path exists and is set.
bool IsDeviceOn(std::u16string_view device_path);
