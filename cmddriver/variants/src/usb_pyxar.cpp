#include "cmddriver/variants/usb_pyxar.h"

// The family-4 transport is not part of this build: its enumerator finds
// nothing and no device of its family can be initialised.
BOOL CUSB_Pyxar::GetDeviceList(DevInfoEx** records, DWORD* count) {
  *records = nullptr;
  *count = 0;
  return TRUE;
}

CIoObject* CUSB_Pyxar::InitializeDevice(const DevInfoEx*) { return nullptr; }
