// The device list of the command driver: the enumerators' records filtered
// through the device table.
#pragma once

#include "cmddriver/device_record.h"
#include "cmddriver/platform_object.h"
#include "platform/types.h"

namespace cmddriver {

// dwFlag values of the device list.
inline constexpr DWORD kListSupported = 0;  // the present supported devices
inline constexpr DWORD kListTableRows = 1;  // every table row, placeholders for the absent ones
inline constexpr DWORD kListAllFound = 0xFFFFFFFF;

// The device the driver takes when no device is selected, and the only kind
// the supported list holds: a USB record with the MK900's ids or with both
// ids 0, or a SCSI record with an empty model text.
bool is_default_device(const DevInfo& record);

// Filters `joined` (the enumerators' records in merge order) through the
// device table. *out is allocated with malloc (null when nothing is listed).
// False only when the output array cannot be allocated.
bool merge_device_list(const DevInfoEx* joined, DWORD joined_count, DWORD dwFlag, DevInfoEx** out, DWORD* count);

// A transport enumerator's answer from its cache: copies of the entries'
// records in a malloc'ed array (null and 0 for none), each logged.
// False only when the array cannot be allocated.
bool copy_cached_records(const DeviceListEntry* entries, DWORD entry_count, DevInfoEx** records, DWORD* count);

}  // namespace cmddriver
