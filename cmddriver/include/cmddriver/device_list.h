// The device list of the command driver: the enumerators' records filtered
// through the device table.
#pragma once

#include <cstdlib>

#include "cmddriver/device_list_flags.h"
#include "cmddriver/device_record.h"
#include "cmddriver/platform_object.h"
#include "platform/types.h"

namespace cmddriver {

// The device the driver takes when no device is selected, and the only kind
// the supported list holds: a USB record with the MK900's ids or with both
// ids 0, or a SCSI record with an empty model text.
bool is_default_device(const DevInfo& record);

// Filters `joined` (the enumerators' records in merge order) through the
// device table. *out is allocated with malloc (null when nothing is listed).
// False only when the output array cannot be allocated.
bool merge_device_list(const DevInfoEx* joined, DWORD joined_count, DWORD dwFlag, DevInfoEx** out, DWORD* count);

// Logs the record numbered `number` as the enumerators list it.
void log_listed_record(DWORD number, const DevInfo& info);

// A transport enumerator's answer from its cache of entries (each with its
// record in `devInfo`): copies of the records in a malloc'ed array (null and
// 0 for none), each logged. False only when the array cannot be allocated.
template <class Entry>
bool copy_cached_records(const Entry* entries, DWORD entry_count, DevInfoEx** records, DWORD* count) {
  *records = nullptr;
  *count = 0;
  if (entry_count == 0) return true;
  *records = static_cast<DevInfoEx*>(std::calloc(entry_count, sizeof(DevInfoEx)));
  if (*records == nullptr) return false;
  for (DWORD i = 0; i < entry_count; ++i) {
    (*records)[i].Info = entries[i].devInfo;
    log_listed_record(i + 1, (*records)[i].Info);
  }
  *count = entry_count;
  return true;
}

}  // namespace cmddriver
