// What the core asks of the model-family variants (cmddriver/variants/
// defines these): the scanner object of a device's family, the enumerators
// of the family transports and the family transports themselves. The core
// reaches the variants' classes through these and the virtual operations
// only, never through their headers.
#pragma once

#include <memory>
#include <span>

#include "cmddriver/device_record.h"
#include "platform/types.h"

class CIoObject;
class CScanner;

namespace cmddriver {

// A new scanner object of the class that serves `device`'s family.
std::unique_ptr<CScanner> make_scanner_for(const DevInfoEx& device);

// An enumerator of a family transport: a malloc'ed array of its devices'
// records (null and 0 when none).
using FamilyEnumerator = BOOL (*)(DevInfoEx** records, DWORD* count);
// Every family transport's enumerator, in the device list's merge order.
std::span<const FamilyEnumerator> family_enumerators();

// The initialisation of a USB device of a family with a transport of its own:
// the family's I/O object for the selected record, or null.
using FamilyTransport = CIoObject* (*)(const DevInfoEx* selected);
// That of `family`; null when the family uses the core's USB transport.
FamilyTransport family_transport(DWORD family);

// Ends the family transports' process-wide state: their objects, caches of
// probed devices and selected records (the library's detach, and between
// the tests of one process).
void release_family_devices();

}  // namespace cmddriver
