// The growing array of device-list entries the platform's enumerations fill,
// and the exact copy they hand back (malloc'ed, freed by the caller).
#pragma once

#include <cstdlib>
#include <cstring>

#include "cmddriver/platform_object.h"

namespace cmddriver {

// Appends `entry` to `count` entries of `*work`, doubling the array when it
// is full; false (nothing appended) when it cannot grow.
inline bool append_entry(DeviceListEntry*& work, size_t& capacity, DWORD& count, const DeviceListEntry& entry) {
  if (count == capacity) {
    auto* grown = static_cast<DeviceListEntry*>(std::realloc(work, 2 * capacity * sizeof(DeviceListEntry)));
    if (grown == nullptr) return false;
    work = grown;
    capacity *= 2;
  }
  work[count++] = entry;
  return true;
}

// `count` entries of `work` in a new array of exactly that size; null for none.
inline DeviceListEntry* exact_copy(const DeviceListEntry* work, DWORD count) {
  if (count == 0) return nullptr;
  auto* list = static_cast<DeviceListEntry*>(std::malloc(count * sizeof(DeviceListEntry)));
  if (list != nullptr) std::memcpy(list, work, count * sizeof(DeviceListEntry));
  return list;
}

}  // namespace cmddriver
