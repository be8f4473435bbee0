// CUSB_Pyxar: the USB transport of device family 4, its enumerator and
// device initialisation.
#pragma once

#include "cmddriver/device_record.h"
#include "platform/types.h"

class CIoObject;

class CUSB_Pyxar {
 public:
  // Records of family-4 devices (LinkType 1); count 0 and null when none.
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count);
  // The family's transport for the selected record, or null.
  static CIoObject* InitializeDevice(const DevInfoEx* selected);
};
