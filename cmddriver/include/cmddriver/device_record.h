// The driver's own form of the device-list record: the record followed by
// the device family of its device-table row. Never handed to a caller, who
// gets the DevInfo part alone.
#pragma once

#include <cstddef>

#include "cmddriver/records.h"
#include "platform/types.h"

#pragma pack(push, 1)
struct DevInfoEx {
  DevInfo Info;
  DWORD ASICtype;
};
#pragma pack(pop)
static_assert(sizeof(DevInfoEx) == 1028 && offsetof(DevInfoEx, ASICtype) == 1024);

// The device family (ASICtype) of the Pyxar multifunction devices, whose
// page ends in a unit release of their own rule.
inline constexpr DWORD kFamilyPyxar = 4;
