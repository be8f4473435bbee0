// CUSB_Dovrin: the USB transport of device family 3, its enumerator and
// device initialisation.
#pragma once

#include "cmddriver/device_record.h"
#include "platform/types.h"

class CIoObject;

class CUSB_Dovrin {
 public:
  // Records of family-3 devices (LinkType 1); count 0 and null when none.
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count);
  // The family's transport for the selected record, or null.
  static CIoObject* InitializeDevice(const DevInfoEx* selected);
};
