#include "cmddriver/variants.h"

#include "cmddriver/driver_state.h"

namespace {

void set_family_values(DWORD min_resolution, DWORD warm_up_seconds) {
  gMinResolution = min_resolution;
  gLampWarmUpSeconds = warm_up_seconds;
}

}  // namespace

CBrantel::CBrantel() { set_family_values(75, 8); }
CPRNUScanner::CPRNUScanner() { set_family_values(50, 1); }
CD2::CD2() { set_family_values(75, 8); }
CPyxar::CPyxar() { set_family_values(50, 1); }
CDovrin::CDovrin() { set_family_values(75, 1); }

// The family-3 and family-4 transports are not part of this build: their
// enumerators find nothing and no device of theirs can be initialised.
BOOL CUSB_Dovrin::GetDeviceList(DevInfoEx** records, DWORD* count) {
  *records = nullptr;
  *count = 0;
  return TRUE;
}

CIoObject* CUSB_Dovrin::InitializeDevice(const DevInfoEx*) { return nullptr; }

BOOL CUSB_Pyxar::GetDeviceList(DevInfoEx** records, DWORD* count) {
  *records = nullptr;
  *count = 0;
  return TRUE;
}

CIoObject* CUSB_Pyxar::InitializeDevice(const DevInfoEx*) { return nullptr; }
