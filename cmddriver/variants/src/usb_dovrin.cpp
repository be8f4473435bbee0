#include "cmddriver/variants/usb_dovrin.h"

// The family-3 transport is not part of this build: its enumerator finds
// nothing and no device of its family can be initialised.
BOOL CUSB_Dovrin::GetDeviceList(DevInfoEx** records, DWORD* count) {
  *records = nullptr;
  *count = 0;
  return TRUE;
}

CIoObject* CUSB_Dovrin::InitializeDevice(const DevInfoEx*) { return nullptr; }
